#include "analysis/classification.h"
