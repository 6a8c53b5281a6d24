// The optional key log for tracing notes and commands on the audio thread,
// switched on for the whole process by the environment variable TSL2_DEBUG_KEYS.
#pragma once

#include <string_view>

namespace audio::dsp {

inline constexpr const char* DEBUG_KEYS_LOG_PATH = "/tmp/tsl2_keys.log";

// The switch's rule for the variable's value (null when it is not set): on for
// any valid UTF-8 value, the empty one included.
bool debug_keys_from(const char* env_value);

// The process-wide switch, read from the environment on the first call only.
bool debug_keys();

// Appends `text` and a line break to the file at `path`; every error is ignored.
// The file is never reached through a symbolic link and is created readable by
// its owner only, since /tmp is shared with other users.
void append_log_line(const char* path, std::string_view text);

// append_log_line into DEBUG_KEYS_LOG_PATH. Audio thread, only while the
// switch is on: it makes system calls but allocates nothing.
void log_debug_keys(std::string_view text);

}  // namespace audio::dsp
