// The desktop program: the web-view shell with the file dialogs, the command dispatcher and the
// fixed configuration. Nothing else happens at start-up; the page asks for its data itself.
#include <cstdio>
#include <cstdlib>

#include "app/app_context.h"
#include "app/dispatch.h"
#include "shell/module.h"
#include "shell/shell.h"

int main() {
  auto ran = quillow::shell::Builder()
                 .plugin(quillow::shell::dialog_module())
                 .invoke_handler(quillow::dispatch_invoke)
                 .run(quillow::app_context());
  if (!ran) {
    std::fprintf(stderr, "启动失败: %s\n", ran.error().c_str());
    std::fflush(stderr);
    std::_Exit(1);
  }
  return 0;
}
