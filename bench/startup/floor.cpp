// The floor of this stack for the startup benchmark: the least a Qt WebEngine program does to
// show one static page in a window. No scheme handler, no bridge, no core.
#include <QApplication>
#include <QWebEngineView>

int main(int argc, char** argv) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QWebEngineView view;
    view.setWindowTitle(QStringLiteral("pw_floor"));
    view.resize(1100, 720);
    view.setHtml(QStringLiteral(
        "<!doctype html><html><body style=\"background:#0b0d11;color:#e6e6e6;"
        "font:16px sans-serif\"><h1>floor</h1><p>One static page.</p></body></html>"));
    view.show();
    return app.exec();
}
