#include "lib/lib.h"

int main() { return vr_screenshot_lib::run(); }
