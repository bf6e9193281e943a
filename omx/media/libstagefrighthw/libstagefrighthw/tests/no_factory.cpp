// A component library without the component factory.
extern "C" int zvOmxNoFactory() { return 0; }
