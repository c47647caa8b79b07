#include "analysis/filters.h"
