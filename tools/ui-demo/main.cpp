// The toolkit's demo: every kind of control on one screen, with the game's command line
// (--headless, --automation, --screenshot, --quit-after), for trying the toolkit out and for its
// end-to-end tests. It is not shipped.
#include "app/canvas_program.h"
#include "tools/ui-demo/demo_scene.h"

int main(int argc, char** argv) {
  CanvasProgram demo;
  demo.name = "ravelmoor-ui-demo";
  demo.title = "RAVELMOOR UI DEMO";
  demo.main_scene = make_demo_scene;
  return run_canvas_program(demo, argc, argv);
}
