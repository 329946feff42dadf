#include "app/process_end.h"
#include "ui/shell/gui_startup.h"

int main(int argc, char** argv)
{
    return lumivale::end_process(lumivale::run_application(argc, argv));
}
