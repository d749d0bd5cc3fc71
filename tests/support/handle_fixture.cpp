#include "support/handle_fixture.hpp"

namespace tests {

Fixture make_fixture(const std::filesystem::path& data_dir, bool with_state) {
    Fixture f;
    f.shell = std::make_shared<FakeShell>(data_dir);
    app::WindowSpec main;
    main.label = "main";
    main.page = "index.html";
    main.width = 1100;
    main.height = 720;
    main.visible = false;
    f.shell->add_window(main, false);
    f.handle = app::AppHandle(f.shell);
    if (with_state)
        f.handle.register_state(std::make_shared<app::AppState>(config::AppConfig::fresh()));
    return f;
}

}  // namespace tests
