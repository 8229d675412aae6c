#pragma once

// The token sink of the Session's background work: it gathers the reply and
// gives the thread back, by throwing Interrupted, once should_stop says so.

#include <functional>
#include <string>
#include <string_view>

#include "app/models/llm.h"

namespace ostrevane {

// Never leaves the Session's speculating operations.
struct Interrupted {};

// text and should_stop must outlive the model call the sink is handed to.
inline PieceSink background_sink(std::string& text, const std::function<bool()>& should_stop) {
    return [&text, &should_stop](std::string_view piece) {
        text += piece;
        if (should_stop && should_stop()) throw Interrupted{};
    };
}

}  // namespace ostrevane
