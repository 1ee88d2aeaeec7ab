#pragma once
// Semantic versions ("1.2.0", "1.2.0-beta.1", "1.2.0+build.5") and their
// precedence: build metadata does not count, and a pre-release comes before
// its release.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/result.h"

namespace fw::semver {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;
};

// Refuses anything but MAJOR.MINOR.PATCH[-pre][+build] ("v1.2", "1.2", "01.2.3").
Result<Version> parse(std::string_view text);
// <0, 0 or >0 as a has lower, equal or higher precedence than b.
int compare(const Version& a, const Version& b);

}  // namespace fw::semver
