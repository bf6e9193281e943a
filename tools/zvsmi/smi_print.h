// Printers of zvsmi: per chip kind, the function that formats a command's
// entries in the task's result document and prints them (plain tables or
// board layouts, or JSON).
#pragma once

#include <memory>

class CSmiDataFormat;
using PrintDoc = std::shared_ptr<CSmiDataFormat>;

// Generic: the result document's own listing.
int Kx9PrintGeneric(PrintDoc doc);
int Kx5PrintGeneric(PrintDoc doc);

// Clocks and temperatures.
int Kx9Print_getfreq(PrintDoc doc);
int Kx5Print_getfreq(PrintDoc doc);
int Kx9Print_gettemp(PrintDoc doc);
int Kx5Print_gettemp(PrintDoc doc);
int Kx5Print_gettempth(PrintDoc doc);
int Kx9PrintThresholds(PrintDoc doc);  // gettempth and getpwrcurth

// Power and current.
int Kx9Print_getpwr(PrintDoc doc);
int Kx5Print_getpwr(PrintDoc doc);
int Kx9Print_getpwrcur(PrintDoc doc);
int Kx5Print_getpwrcur(PrintDoc doc);
int Kx5Print_getpwrcurth(PrintDoc doc);

// Voltages and fans.
int Kx9Print_getpwrvolt(PrintDoc doc);
int Kx5Print_getpwrvolt(PrintDoc doc);
int Kx9Print_getpinvolt(PrintDoc doc);
int Kx5Print_getpinvolt(PrintDoc doc);
int Kx9Print_getaicpinvolt(PrintDoc doc);
int Kx5Print_getaicpinvolt(PrintDoc doc);
int Kx5Print_getfanmode(PrintDoc doc);

// Inventory: list and summary; board information, versions and memory.
int Kx9Print_list(PrintDoc doc);
int Kx5Print_list(PrintDoc doc);
int Kx9Print_summary(PrintDoc doc);
int Kx5Print_summary(PrintDoc doc);
int Kx9Print_getboardinfo(PrintDoc doc);
int Kx5Print_getboardinfo(PrintDoc doc);
int Kx9Print_getversion(PrintDoc doc);
int Kx5Print_getversion(PrintDoc doc);
int Kx9Print_getmem(PrintDoc doc);
int Kx5Print_getmem(PrintDoc doc);

// PCIe, ring buffers and the device monitor.
int Kx9Print_pcie(PrintDoc doc);
int Kx5Print_pcie(PrintDoc doc);
int Kx9Print_getringbufutili(PrintDoc doc);
int Kx5Print_getringbufutili(PrintDoc doc);
int Kx9Print_dmon(PrintDoc doc);
