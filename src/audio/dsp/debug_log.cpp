#include "audio/dsp/debug_log.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdlib>

#include "record/utf8.h"

namespace audio::dsp {

bool debug_keys_from(const char* env_value) {
    return env_value != nullptr && record::is_valid_utf8(env_value);
}

bool debug_keys() {
    // A function-local static: computed once, and a second caller waits for it.
    static const bool on = debug_keys_from(std::getenv("TSL2_DEBUG_KEYS"));
    return on;
}

void append_log_line(const char* path, std::string_view text) {
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return;
    char newline = '\n';
    iovec parts[2] = {{const_cast<char*>(text.data()), text.size()}, {&newline, 1}};
    // One call, so that the line lands whole beside other writers.
    [[maybe_unused]] const ssize_t written = ::writev(fd, parts, 2);
    ::close(fd);
}

void log_debug_keys(std::string_view text) { append_log_line(DEBUG_KEYS_LOG_PATH, text); }

}  // namespace audio::dsp
