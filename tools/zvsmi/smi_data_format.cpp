#include "smi_data_format.h"

CSmiDataFormat::CSmiDataFormat() = default;
CSmiDataFormat::~CSmiDataFormat() = default;
