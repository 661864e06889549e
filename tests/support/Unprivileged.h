// Permission cases need a user whom permission bits bind. The tests run as
// root in CI, and root passes every such check, so these cases act as the
// user nobody (group nogroup) in a child process instead.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

inline constexpr uid_t kNobody = 65534;
inline constexpr gid_t kNogroup = 65534;

// Only root can give files to another user and become that user.
bool CanActAsNobody();

// Becomes nobody:nogroup with no supplementary groups, for good. Meant for
// a child process; false when the system refuses.
bool BecomeNobody();

// Runs body in a forked child that has become nobody and returns what body
// returned, or a text saying why the child failed.
std::string RunAsNobody(const std::function<std::string()>& body);
