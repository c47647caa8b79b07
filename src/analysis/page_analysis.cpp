#include "analysis/page_analysis.h"
