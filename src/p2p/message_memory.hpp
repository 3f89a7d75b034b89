// The allocator's settings for peer messages.
#pragma once

namespace velmora {

// Keeps freed blocks of up to 4 MiB in the process for reuse. Each peer text is copied into a
// new event and each answer arrives as a new string; by default the allocator soon gives such
// blocks back to the system, so every message of a MiB or so is faulted in page by page again.
// Call once at start-up; it affects the whole process.
void keep_message_memory();

}  // namespace velmora
