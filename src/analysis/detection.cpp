#include "analysis/detection.h"
