// The update check's HTTPS transport, the program's only libcurl user: one
// POST of a JSON body, https only, verified, with a whole-request time-out.
#pragma once

#include <chrono>
#include <expected>
#include <stop_token>
#include <string>

namespace updates {

struct PostRequest {
    std::string url;
    std::string body;  // sent as "application/json"
    std::string user_agent;
    std::string ca_file;  // empty: the system's trusted roots
    std::chrono::milliseconds timeout{};
};

// The reply body of a status below 400. The error is the status line's short
// text: "offline" for a transport failure, a refused option or a stop request
// (which cuts a stalled transfer short), "HTTP " and the code for a status from
// 400 to 599, "bad reply" for a body over the size a reply may have.
std::expected<std::string, std::string> post_json(const PostRequest& request, std::stop_token stop = {});

}  // namespace updates
