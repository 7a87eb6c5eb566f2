/*
 * Selects POSIX path rules for builds that compile it in.
 */
#include "pipeline/disk/host_paths.h"

paths::Style paths::hostStyle() { return Style::Posix; }
