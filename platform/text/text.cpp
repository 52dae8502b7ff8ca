// Header-only helpers; this unit gives the directory its target.
#include "platform/text/text.h"
