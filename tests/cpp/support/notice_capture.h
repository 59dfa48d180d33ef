// The scheduler's notices caught for a test: a capturing sink installed for one scope, and the
// lines it received.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vantrel/notice.h"

inline std::vector<std::string>& captured() {
    static std::vector<std::string> lines;
    return lines;
}

// Installs a capturing sink for one test and restores standard error afterwards.
struct CaptureNotices {
    CaptureNotices() {
        captured().clear();
        vantrel::notice::SINK.store([](std::string_view t) { captured().emplace_back(t); });
    }
    ~CaptureNotices() { vantrel::notice::SINK.store(nullptr); }
};
