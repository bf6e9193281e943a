// The DSP kind table, written once as data.
#include "dsp_kinds.h"

namespace {

const dsp_kind kKinds[] = {
    {4, true, "pre_norm"},
    {5, false, "zvcc_proportion"},
    {6, false, "rearrange"},
    {7, false, "cube_stride_slice"},
    {8, false, "crf"},
    {9, false, "dsp_cube2matrix_t"},
    {10, false, "dsp_matrix_align_t"},
    {11, false, "zvcc_pixelshuffle"},
    {12, false, "rel_shift"},
    {13, false, "dsp_pad_t"},
    {14, false, "upsampling_recover"},
    {15, false, "zvcc_point_pillar_scatter"},
    {16, false, "zvcc_3d_detection_pre"},
    {17, false, "zvcc_3d_detection_post"},
    {18, false, "zvcc_conv1d"},
    {19, false, "softmax"},
    {20, false, "groupnorm"},
    {21, false, "concat_with_mask"},
    {22, false, "zvcc_mask_slice"},
    {23, false, "deformable_conv_bilinear"},
    {24, false, "zvcc_roi_pooler"},
    {25, false, "zvcc_tensor_to_matrix"},
    {26, false, "zvcc_delta_to_bbox"},
    {27, false, "dsp_cube2matrix_t"},
    {28, false, "dsp_matrix_align_t"},
    {29, false, "temporal_shift"},
    {30, false, "identity transpose"},
    {31, false, "fpn_proposal_pre"},
    {32, false, "fpn_proposal_post"},
    {33, false, "prelu"},
    {34, false, "cache_concat"},
    {35, true, "zvcc_timestep_embedding"},
    {193, false, "softmax"},
    {194, false, "softmax with calibration"},
    {195, true, "resize and space to depth 2"},
    {196, false, "proposal"},
    {197, true, "quant"},
    {198, true, "preprocess"},
    {199, false, "bilinear interpolate"},
    {200, false, "detection"},
    {201, true, "space to depth"},
    {202, false, "resize and space to depth"},
    {203, false, "store"},
    {204, true, "embeddings"},
    {205, false, "layernorm[transpose]"},
    {206, false, "layernorm[transpose]"},
    {207, false, "attention mask"},
    {208, false, "continue_dense"},
    {209, false, "max_bias"},
    {210, false, "proportion"},
    {211, false, "bert_qkstore"},
    {212, false, "identity transpose"},
    {213, false, "pre_detection"},
    {214, false, "post_detection"},
    {215, false, "l2_norm"},
    {216, false, "upsampling"},
    {217, false, "crop_add"},
    {218, false, "pixelsnorm"},
    {219, false, "shifted_demodulate"},
    {220, false, "zvcc_qkstore"},
    {221, false, "zvcc_proportion"},
};

}  // namespace

const dsp_kind* dsp_kind_find(uint32_t opcode_ext) {
    for (const dsp_kind& k : kKinds) {
        if (k.kind == opcode_ext) {
            return &k;
        }
    }
    return nullptr;
}

const dsp_kind* dsp_kind_rows(size_t* count) {
    *count = sizeof kKinds / sizeof kKinds[0];
    return kKinds;
}
