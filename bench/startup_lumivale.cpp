// The desktop program's own start, ended right after its main window's first paint.
#include "first_paint.h"
#include "ui/shell/gui_startup.h"

int main(int argc, char** argv)
{
    first_paint::arm();
    return lumivale::run_application(argc, argv);
}
