// The program entry: the launcher on the platform's backend with the
// shipping services.
#include "shell/start_launcher.h"
#include "updater/lal_Update.h"

int main() { return shell::StartLauncher({&lal_Update::RunUpdateCheck, "", {}}); }
