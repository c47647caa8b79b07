#include "analysis/clustering.h"
