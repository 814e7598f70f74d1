#pragma once

// One visitor out of several lambdas, for std::visit over the link's message variants.
namespace lumivane::daemon::link {

template <typename... Handlers> struct Overloaded : Handlers... { using Handlers::operator()...; };
// Spelled out for the compilers (clang 16, the fuzz build's) that do not deduce it for aggregates.
template <typename... Handlers> Overloaded(Handlers...) -> Overloaded<Handlers...>;

} // namespace lumivane::daemon::link
