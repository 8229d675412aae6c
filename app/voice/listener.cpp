#include "app/voice/listener.h"

#include <stdexcept>

namespace ostrevane {

bool can_hear() { return false; }

struct Listener::Impl {};

Listener::Listener(const std::filesystem::path&) { throw std::runtime_error("this build cannot hear"); }
Listener::~Listener() = default;
void Listener::set_context(std::string_view) {}
void Listener::start() {}
void Listener::stop() {}
bool Listener::listening() const { return false; }
HeardText Listener::heard() const { return {}; }

}  // namespace ostrevane
