#include "local_control/params.hpp"
#include "local_control/params_chars.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace local_control::params {

using chars::is_ascii_letter;
using chars::step;

// ---- the argument builder ----

bool bad(const KeySet& invalid, std::string_view key) {
    return invalid.contains(key);
}

std::string field(std::string_view group, std::string_view key) {
    std::string out(group);
    out += '.';
    out += key;
    return out;
}

void push(std::vector<ArgEntry>& out, std::string key, std::string text) {
    out.push_back({std::move(key), std::move(text)});
}

std::optional<std::string> flag_of(std::string_view arg) {
    const std::string trimmed = trim_js(arg);
    std::string_view word = trimmed;
    for (std::string_view rest = word; !rest.empty();) {
        auto [len, space] = step(rest);
        if (space) {
            word = word.substr(0, word.size() - rest.size());
            break;
        }
        rest.remove_prefix(len);
    }
    if (word.size() < 2 || word[0] != '-') return std::nullopt;
    const std::size_t dashes = word.size() > 2 && word[1] == '-' ? 2 : 1;
    if (!is_ascii_letter(word[dashes])) return std::nullopt;
    const std::string_view name = word.substr(0, word.find('='));
    if (name == "-b") return "--video-bit-rate";
    if (name == "-m") return "--max-size";
    return std::string(name);
}

std::vector<std::string> custom_tokens(std::string_view s) {
    std::vector<std::string> tokens;
    std::string current;
    bool quoted = false;
    char quote = 0;
    while (!s.empty()) {
        auto [len, space] = step(s);
        const char c = s.front();
        if (quote != 0) {
            if (len == 1 && c == quote)
                quote = 0;
            else
                current += s.substr(0, len);
        } else if (len == 1 && (c == '\'' || c == '"')) {
            quote = c;
            quoted = true;
        } else if (space) {
            if (!current.empty() || quoted) tokens.push_back(std::move(current));
            current.clear();
            quoted = false;
        } else {
            current += s.substr(0, len);
        }
        s.remove_prefix(len);
    }
    if (!current.empty() || quoted) tokens.push_back(std::move(current));
    return tokens;
}

std::vector<ArgEntry> build_entries(const Json& params, const KeySet& invalid) {
    const Json& video = group(params, "video");
    const Json& source = group(params, "source");
    const Json& audio = group(params, "audio");
    const Json& control = group(params, "control");
    const Json& record = group(params, "record");
    const Json& window = group(params, "window");
    const Json& apps = group(params, "apps");
    const Json& advanced = group(params, "advanced");

    std::vector<ArgEntry> out;
    const auto valid = [&](std::string_view key) { return !bad(invalid, key); };
    // "{prefix}{text}" when the text is not empty, not `quiet` and (when checked) valid.
    const auto text_rule = [&](const Json& g, std::string_view gname, std::string_view key,
                               std::string_view prefix, std::string_view quiet, bool checked) {
        const std::string t = text(g, key);
        const std::string name = field(gname, key);
        if (t.empty() || t == quiet || (checked && !valid(name))) return;
        push(out, name, std::string(prefix) + t);
    };
    // `make(number text)` when the number is above 0, not `quiet` and valid.
    const auto number_rule = [&](const Json& g, std::string_view gname, std::string_view key,
                                 auto make, std::optional<double> quiet = std::nullopt) {
        const double n = number(g, key);
        const std::string name = field(gname, key);
        if (!(n > 0) || (quiet && n == *quiet) || !valid(name)) return;
        push(out, name, make(number_text(n)));
    };
    const auto flag_rule = [&](const Json& g, std::string_view gname, std::string_view key,
                               std::string_view arg) {
        if (flag(g, key)) push(out, field(gname, key), std::string(arg));
    };
    const auto prefixed = [](std::string prefix, std::string suffix = "") {
        return [prefix = std::move(prefix), suffix = std::move(suffix)](const std::string& n) {
            return prefix + n + suffix;
        };
    };

    const bool camera = text(source, "videoSource") == "camera";
    const std::string mode = text(source, "displayMode");
    const bool flex = !camera && mode == "flex";
    const bool virtual_display = !camera && (mode == "new" || flex);

    text_rule(video, "video", "videoCodec", "--video-codec=", "", true);
    text_rule(video, "video", "videoEncoder", "--video-encoder=", "", true);
    if (const auto t = text(video, "hwdec");
        !t.empty() && valid("video.hwdec") && (t == "disabled" || !flag(record, "noWindow")))
        push(out, "video.hwdec", "--hwdec=" + t);
    number_rule(video, "video", "bitrate", prefixed("-b ", "M"));
    number_rule(video, "video", "maxSize", prefixed("-m "));
    number_rule(video, "video", "maxFps", prefixed("--max-fps="));
    if (!flex) text_rule(video, "video", "crop", "--crop=", "", true);
    text_rule(video, "video", "angle", "--angle=", "0", true);
    text_rule(video, "video", "renderFit", "--render-fit=", "letterbox", true);
    number_rule(video, "video", "videoBuffer", prefixed("--video-buffer="));

    if (camera) {
        push(out, "source.videoSource", "--video-source=camera");
        text_rule(source, "source", "cameraFacing", "--camera-facing=", "", false);
        text_rule(source, "source", "cameraSize", "--camera-size=", "", true);
        number_rule(source, "source", "cameraFps", prefixed("--camera-fps="));
        number_rule(source, "source", "cameraZoom", prefixed("--camera-zoom="), 1.0);
        flag_rule(source, "source", "cameraTorch", "--camera-torch");
    } else if (virtual_display) {
        const std::string res =
            valid("source.newDisplayRes") ? text(source, "newDisplayRes") : std::string();
        const std::string dpi =
            valid("source.newDisplayDpi") ? text(source, "newDisplayDpi") : std::string();
        const std::string size = dpi.empty() ? res : res + "/" + dpi;
        push(out, "source.displayMode", size.empty() ? "--new-display" : "--new-display=" + size);
        flag_rule(source, "source", "noVdDestroy", "--no-vd-destroy-content");
        if (flex) push(out, "source.displayMode", "--flex-display");
    } else {
        number_rule(source, "source", "displayId", prefixed("--display-id="));
    }
    // The input method's display: the main window's composer passes it for virtual displays and
    // secondary displays, so a connect from here must too (the launch adds "local" only when the
    // list names no policy).
    if (!camera && (virtual_display || number(source, "displayId") > 0)) {
        if (const auto policy = text(source, "displayImePolicy");
            !policy.empty() && valid("source.displayImePolicy"))
            push(out, "source.displayImePolicy", "--display-ime-policy=" + policy);
    }

    if (flag(audio, "audioOff")) {
        push(out, "audio.audioOff", "--no-audio");
    } else {
        text_rule(audio, "audio", "audioSource", "--audio-source=", "output", false);
        text_rule(audio, "audio", "audioCodec", "--audio-codec=", "opus", false);
        text_rule(audio, "audio", "audioEncoder", "--audio-encoder=", "", true);
        flag_rule(audio, "audio", "audioDup", "--audio-dup");
        number_rule(audio, "audio", "audioBitrate", prefixed("--audio-bit-rate=", "K"));
        number_rule(audio, "audio", "audioBuffer", prefixed("--audio-buffer="), 50.0);
        number_rule(audio, "audio", "audioOutBuffer", prefixed("--audio-output-buffer="), 10.0);
    }

    if (!flex) flag_rule(control, "control", "noControl", "--no-control");
    text_rule(control, "control", "keyboard", "--keyboard=", "sdk", false);
    flag_rule(control, "control", "noKeyRepeat", "--no-key-repeat");
    text_rule(control, "control", "mouse", "--mouse=", "sdk", false);
    text_rule(control, "control", "gamepad", "--gamepad=", "disabled", false);
    if (const auto mods = control.find("shortMod"); mods != control.end() && mods->is_array()) {
        std::string joined;
        for (const auto& m : *mods) {
            const std::string t = string(m);
            if (t.empty()) continue;
            if (!joined.empty()) joined += ',';
            joined += t;
        }
        if (!joined.empty()) push(out, "control.shortMod", "--shortcut-mod=" + joined);
    }
    flag_rule(control, "control", "showTouches", "--show-touches");
    if (!camera) flag_rule(control, "control", "turnScreenOff", "--turn-screen-off");
    number_rule(control, "control", "screenOffTimeout", prefixed("--screen-off-timeout="));
    flag_rule(control, "control", "stayAwake", "--stay-awake");
    flag_rule(control, "control", "keepActive", "--keep-active");
    flag_rule(control, "control", "powerOffOnClose", "--power-off-on-close");
    flag_rule(control, "control", "clipboardOff", "--no-clipboard-autosync");

    if (flag(record, "recordOn")) {
        text_rule(record, "record", "recordPath", "--record=", "", false);
        text_rule(record, "record", "recordFormat", "--record-format=", "", false);
    }
    text_rule(record, "record", "recordOrientation", "--record-orientation=", "0", false);
    flag_rule(record, "record", "noWindow", "--no-window");
    number_rule(record, "record", "timeLimit", prefixed("--time-limit="));
    text_rule(record, "record", "pauseOnExit", "--pause-on-exit=", "false", false);

    text_rule(window, "window", "windowTitle", "--window-title=", "", false);
    flag_rule(window, "window", "borderless", "--window-borderless");
    flag_rule(window, "window", "fullscreen", "--fullscreen");
    flag_rule(window, "window", "alwaysOnTop", "--always-on-top");
    flag_rule(window, "window", "aspectLockOff", "--no-window-aspect-ratio-lock");
    text_rule(window, "window", "bgColor", "--background-color=", "#222222", false);
    if (!flex) {
        number_rule(window, "window", "windowWidth", prefixed("--window-width="));
        number_rule(window, "window", "windowHeight", prefixed("--window-height="));
    }
    number_rule(window, "window", "windowX", prefixed("--window-x="));
    number_rule(window, "window", "windowY", prefixed("--window-y="));

    text_rule(apps, "apps", "startApp", "--start-app=", "", false);

    text_rule(advanced, "advanced", "verbosity", "--verbosity=", "info", false);
    flag_rule(advanced, "advanced", "printFps", "--print-fps");
    flag_rule(advanced, "advanced", "cleanupOff", "--no-cleanup");
    text_rule(advanced, "advanced", "port", "--port=", "27183:27199", true);
    text_rule(advanced, "advanced", "tunnelHost", "--tunnel-host=", "localhost", true);
    if (const auto t = text(advanced, "customArgs"); !t.empty() && valid("advanced.customArgs")) {
        for (auto& token : custom_tokens(t)) push(out, "advanced.customArgs", std::move(token));
    }
    return out;
}

std::vector<std::string> dedupe_args(const std::vector<ArgEntry>& entries,
                                     const KeySet& device_keys) {
    std::vector<std::string> kept;
    if (device_keys.empty()) {
        for (const auto& e : entries) kept.push_back(e.text);
        return kept;
    }
    std::set<std::string> device_flags;
    for (const auto& e : entries) {
        if (!device_keys.contains(e.key)) continue;
        if (auto f = flag_of(e.text)) device_flags.insert(std::move(*f));
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        const auto f = flag_of(e.text);
        if (device_keys.contains(e.key) || !f || !device_flags.contains(*f)) {
            kept.push_back(e.text);
            continue;
        }
        // Dropped; a custom option's separate value token goes with it.
        if (e.key == "advanced.customArgs" && i + 1 < entries.size() &&
            entries[i + 1].key == "advanced.customArgs" && !flag_of(entries[i + 1].text))
            ++i;
    }
    return kept;
}

}  // namespace local_control::params
