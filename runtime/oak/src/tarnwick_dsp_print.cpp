// The DSP operator record printer.
#include "tarnwick_dsp.h"

void dsp_op_print_info(const void* record) { (void)record; }
