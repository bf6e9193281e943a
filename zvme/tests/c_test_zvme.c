/* A C program over libzvme.so and zvme.h alone: the header compiles as C
 * with its record checks, and the exports answer. */
#include <stdio.h>
#include <string.h>

#include "zvme.h"

int main(void)
{
    char* ver = NULL;
    uint32_t major = 7;
    zvmeVideoCaps caps;
    if (zvmeGetVersion(&ver, &major, NULL, NULL, NULL) != 0 || ver == NULL ||
        strcmp(ver, "ZVME API , Commit: sw_2_3_kx9:eb260ca, Built: Wed 17 Jan 2024 05:53:44") != 0 || major != 7) {
        fprintf(stderr, "version: %s\n", ver != NULL ? ver : "(null)");
        return 1;
    }
    if (zvmeSystemUninitialize() != ZVME_ERR_UNKNOWN) return 2;
    if (zvmeStartDecoder(3) != ZVME_ERR_CHANNEL_INVALID) return 3;
    if (zvmeVideoDecGetCaps(ZVME_CODEC_DEC_VP9, &caps) != ZVME_ERR_INVALID_PARAM) return 4;
    if (zvmeEncoderVideoCaps(ZVME_CODEC_ENC_HEVC, &caps) != ZVME_SUCCESS || caps.maxProfile != ZVME_CODEC_ENC_HEVC)
        return 5;
    puts("ok");
    return 0;
}
