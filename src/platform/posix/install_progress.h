// The byte count of a whole installation moved to the portable core, where
// the Windows front end shares it.
#pragma once
#include "ui/install_progress.h"
