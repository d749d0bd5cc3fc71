#pragma once
// Runs the blocking part of a command on the blocking pool and waits for it from the calling
// task. When the blocking work fails instead of returning (an exception escapes it, or the pool
// drops it), the result is the text "后台任务执行失败：{}" with the failure in the placeholder,
// in the work's own error type: a std::string stays a text; a ui_message::UserError becomes
// "error.internal" with the text as detail.
#include "foundation/ui_message.hpp"
#include "runtime/executor.hpp"

#include <fmt/format.h>

#include <exception>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

namespace download {

namespace detail {

template <class E>
E blocking_failure(std::string text) {
    if constexpr (std::is_same_v<E, ui_message::UserError>) {
        return ui_message::UserError::from(std::move(text));
    } else {
        static_assert(std::is_constructible_v<E, std::string>,
                      "run_blocking needs an error type built from a text");
        return E(std::move(text));
    }
}

template <class T>
struct is_expected : std::false_type {};
template <class T, class E>
struct is_expected<std::expected<T, E>> : std::true_type {};

}  // namespace detail

// The text of a failed blocking task.
inline std::string blocking_failure_text(std::string_view failure) {
    return fmt::format("后台任务执行失败：{}", failure);
}

template <class F>
auto run_blocking(F&& fn) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    static_assert(detail::is_expected<R>::value,
                  "run_blocking needs work that returns std::expected");
    using E = typename R::error_type;
    // A failure of the work becomes its text on the pool thread that ran it: no exception object
    // crosses to the waiting thread. (One that did was read here and freed there, ordered only by
    // the C++ runtime's own reference counts, which ThreadSanitizer cannot see.)
    auto guarded = [fn = std::forward<F>(fn)]() mutable -> R {
        try {
            return fn();
        } catch (const std::exception& e) {
            return R(std::unexpect, detail::blocking_failure<E>(blocking_failure_text(e.what())));
        } catch (...) {
            return R(std::unexpect, detail::blocking_failure<E>(blocking_failure_text("未知错误")));
        }
    };
    // What is left to catch here is the pool's own failure (the work dropped unrun).
    try {
        return runtime::block_on_pool(std::move(guarded));
    } catch (const std::exception& e) {
        return R(std::unexpect, detail::blocking_failure<E>(blocking_failure_text(e.what())));
    } catch (...) {
        return R(std::unexpect, detail::blocking_failure<E>(blocking_failure_text("未知错误")));
    }
}

}  // namespace download
