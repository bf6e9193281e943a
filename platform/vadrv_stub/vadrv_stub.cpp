// Stand-in of the Zuvuri VA-API video driver for tests: exports the version
// query that the host tools read and nothing else.
extern "C" __attribute__((visibility("default"))) const char* get_version(void)
{
    return "zuvuri_drv_video 2.3.1 stub";
}
