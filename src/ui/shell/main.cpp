#include "ui/shell/gui_startup.h"

int main(int argc, char** argv)
{
    return lumivale::run_application(argc, argv);
}
