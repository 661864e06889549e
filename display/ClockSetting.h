// Setting the computer's clock from a displayed UTC time of day.
#pragma once

#include <string_view>

#include "interfaces/SystemTime.h"

namespace posiview {

// Sets the time of day from "hhnnss" (a whole number) and keeps the date.
// False when the text is no such time or the clock refused it; failures
// are meant to be silent.
bool SetClockFromUtcText(std::string_view utcText, interfaces::SystemTime& systemTime);

}  // namespace posiview
