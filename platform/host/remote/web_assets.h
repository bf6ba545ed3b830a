// The web page's files (page, script, style, sign-in and refusal pages), built into the program
// from platform/host/web/ by CMake: the generated web_assets.cpp holds their bytes.
#pragma once

#include <cstddef>
#include <string_view>

struct WebAsset {
    std::string_view path;  // as requested, e.g. "/app.js"; the page itself is "/"
    std::string_view type;  // Content-Type
    std::string_view body;
};

// nullptr when no file has that name.
const WebAsset* findWebAsset(std::string_view path);
