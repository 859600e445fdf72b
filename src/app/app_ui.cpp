#include "app/app_ui.h"
namespace lumaret {
bool App::OnInit() { return true; }
int App::OnExit() { return 0; }
bool App::OnExceptionInMainLoop() { return false; }
void App::activateCatalog(const std::string&) {}
int runToolkit(int, char**) { return 0; }
}
wxIMPLEMENT_APP_NO_MAIN(lumaret::App);
