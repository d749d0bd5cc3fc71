#pragma once
// The one answer of a service whose part of the program is not built yet, in the error form of
// the command that reached it.
#include "context/command_result.hpp"
#include "foundation/ui_message.hpp"

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace app {

// "功能尚未提供：{what}". Notes once per `what`, on stderr, that a call reached a service with
// nothing behind it yet.
std::string not_built_text(std::string_view what);

// The not-built error as E: a UserError {"code":"error.internal","detail":"功能尚未提供：…"}, a
// plain text, or an AppUpdateError of the kind given first ("check", "download", "write").
template <class E, class... Kind>
E not_built(std::string_view what, Kind&&... kind) {
    std::string text = not_built_text(what);
    if constexpr (std::is_same_v<E, ui_message::UserError>) {
        static_assert(sizeof...(Kind) == 0);
        return ui_message::UserError::from(std::move(text));
    } else if constexpr (std::is_same_v<E, app_update::AppUpdateError>) {
        static_assert(sizeof...(Kind) == 1, "an AppUpdateError names its kind");
        return app_update::AppUpdateError::make(std::forward<Kind>(kind)..., std::move(text));
    } else {
        static_assert(sizeof...(Kind) == 0);
        return E(std::move(text));
    }
}

// Records (once per name, to stderr) that a call reached a service with nothing behind it yet,
// for services that answer without an error.
void note_not_built(std::string_view what);

}  // namespace app
