#include "main/worker_main.h"

int main(int argc, char **argv) { return qorl::worker_main(argc, argv); }
