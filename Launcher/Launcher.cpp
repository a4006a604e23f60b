// The program entry: the launcher on the platform's backend with the
// shipping services.
#include "lal_Update.h"
#include "start_launcher.h"

int main() { return shell::StartLauncher({&lal_Update::RunUpdateCheck, "", {}}); }
