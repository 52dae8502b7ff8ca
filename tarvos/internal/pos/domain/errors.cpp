// The sentinels are header constants; this unit gives the directory its target.
#include "tarvos/internal/pos/domain/errors.h"
