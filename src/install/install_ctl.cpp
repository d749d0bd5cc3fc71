#include "install/install_ctl.hpp"

namespace download {

std::shared_ptr<InstallCtl> install_ctl(app::AppState& state) {
    return state.install_ctl.copy();
}

std::optional<AttemptError> check_request(InstallCtl& ctl, RaceMode mode) {
    switch (ctl.take()) {
        case InstallRequest::None:
            return std::nullopt;
        case InstallRequest::SkipChannel:
            if (mode == RaceMode::CancelOnly) return std::nullopt;  // consumed, no effect
            return AttemptError::skipped();
        case InstallRequest::Cancel:
            return AttemptError::cancelled();
    }
    return std::nullopt;
}

namespace race {

namespace {

thread_local Frame* t_current = nullptr;

// Pushes a frame for its lifetime; the frame pops even when the work throws.
class Push {
  public:
    explicit Push(Frame& f) : frame_(f) {
        frame_.outer = t_current;
        t_current = &frame_;
    }
    ~Push() { t_current = frame_.outer; }
    Push(const Push&) = delete;
    Push& operator=(const Push&) = delete;

  private:
    Frame& frame_;
};

}  // namespace

Frame* current() {
    return t_current;
}

std::optional<AttemptError> check_all() {
    for (Frame* f = t_current; f; f = f->outer) {
        if (f->outcome) return f->outcome;
        if (auto stop = check_request(*f->ctl, f->mode)) {
            f->outcome = stop;
            return stop;
        }
    }
    return std::nullopt;
}

std::expected<void, AttemptError> run(
    InstallCtl& ctl, RaceMode mode,
    const std::function<std::expected<void, AttemptError>()>& work) {
    if (auto stop = check_request(ctl, mode)) return std::unexpected(*stop);
    Frame frame{&ctl, mode, std::nullopt, nullptr};
    std::expected<void, AttemptError> result;
    {
        Push push(frame);
        result = work();
    }
    if (frame.outcome) return std::unexpected(*frame.outcome);
    // The notification is looked at before the work's result.
    if (auto stop = check_request(ctl, mode)) return std::unexpected(*stop);
    return result;
}

}  // namespace race

}  // namespace download
