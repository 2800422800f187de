#include "programfirmwareworker.h"
