#pragma once
// Between the backend and our extension of the web process
// (web_process/memory_extension.cpp), which WebKit loads from the folder
// beside the executable.
namespace fw::web_process {

// The folder beside the executable that the extension lies in.
inline constexpr const char* kExtensionFolder = "web-process";

// To one page: the web process hands back what it holds only for speed. The
// reply carries kReleaseReplyType: whether the engine's own relief was there
// to run (the heaps are trimmed either way), then the process's proportional
// memory afterwards in KiB (0 when it could not be read) and its process id.
inline constexpr const char* kReleaseMemory = "fw.release-memory";
inline constexpr const char* kReleaseReplyType = "(btt)";

}  // namespace fw::web_process
