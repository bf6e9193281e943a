// The DSP kind table, written once as data: carrier, title, the printer's
// prefixes and header lines, and each kind's parameter fields in the order
// the printer shows them (byte offsets from the record start).
#include "dsp_kinds.h"

namespace {

// F builds a plain field from a name, a byte offset from the record start and a print format, with
// aux 0 and no element name.
#define F(name, offset, fmt)          \
    {                                 \
        name, offset, fmt, 0, nullptr \
    }
// FA adds aux and an element name. For DSP_ARR_F32 and DSP_ARR_I32, dsp_record_build writes the
// element count at offset and the data's position at aux. Other formats below carry aux values of
// a different nature.
#define FA(name, offset, fmt, aux, elem) \
    {                                    \
        name, offset, fmt, aux, elem     \
    }

// Tables shared by several kinds.
constexpr dsp_field kDeqInQuantOut[] = {F("dequant_offset", 28, DSP_DEQ_IN), F("quant_offset", 32, DSP_QUANT_OUT)};
// Shared by kinds 197 and 201, neither of which has a builder row.
constexpr dsp_field kQuant28[] = {F("quant_offset", 28, DSP_QUANT)};
// Used by kind 210, whose builder asks for one quantisation entry per output.
constexpr dsp_field kQuantOut28[] = {F("quant_offset", 28, DSP_QUANT_OUT)};

// Three counted float arrays, each count word followed 4 bytes later by its data-offset word. Kind
// 4 uses these fields but has no builder row, so dsp_record_build returns 500122 for it.
constexpr dsp_field kPreNorm[] = {
    F("quant_offset", 28, DSP_QUANT),
    FA("mean_num", 32, DSP_ARR_F32, 36, "mean"),
    FA("stds_num", 40, DSP_ARR_F32, 44, "stds"),
    FA("scale_num", 48, DSP_ARR_F32, 52, "scale"),
};
// buffer_offset and size both read the word at 36, printed in two formats. Kind 6 has no builder
// row.
constexpr dsp_field kRearrange[] = {F("dequant_offset", 28, DSP_DEQ), F("quant_offset", 32, DSP_QUANT),
                                    F("buffer_offset", 36, DSP_HEX2), F("size", 36, DSP_BUFFER_SIZE),
                                    F("type", 40, DSP_I32)};
// Kind 7's builder has inputs_at 44, so axis at 40 ends exactly where the tensor entries begin.
constexpr dsp_field kCubeStrideSlice[] = {F("dequant_offset", 28, DSP_DEQ), F("quant_offset", 32, DSP_QUANT),
                                          F("step", 36, DSP_I32), F("axis", 40, DSP_I32)};
// nbest at 44 ends at 48, the inputs_at of kind 8's builder.
constexpr dsp_field kCrf[] = {F("dequant_offset", 28, DSP_DEQ_IN_T), F("quant_offset", 32, DSP_QUANT_OUT),
                              F("tag_num", 36, DSP_I32), F("tag_default", 40, DSP_I32), F("nbest", 44, DSP_I32)};
// Shared by kinds 9 and 27, which also share one builder row.
constexpr dsp_field kCube2Matrix[] = {F("dequant_offset", 28, DSP_DEQ), F("quant_offset", 32, DSP_QUANT),
                                      F("type", 36, DSP_I32)};
// Shared by kinds 10 and 28, which also share one builder row.
constexpr dsp_field kMatrixAlign[] = {F("dequant_offset", 28, DSP_DEQ), F("quant_offset", 32, DSP_QUANT),
                                      F("layout_type", 36, DSP_I32)};
// Kind 11's fields end at 44, its builder's inputs_at. This kind also takes its core from bits 24
// and up of word0.
constexpr dsp_field kPixelShuffle[] = {F("dequant_offset", 28, DSP_DEQ), F("quant_offset", 32, DSP_QUANT),
                                       F("upscaling_factor", 36, DSP_HEX), F("output_tensor_format", 40, DSP_HEX)};
// No quantisation field. pad_width starts at 40 with aux 8, and kind 13's builder places tensor
// entries from 80.
constexpr dsp_field kPad[] = {F("dequant_offset", 28, DSP_DEQ), F("pad_value", 32, DSP_F32), F("pad_mode", 36, DSP_I32),
                              FA("pad_width", 40, DSP_FIX_I32, 8, nullptr)};
// copy_num at 44 ends at 48, the inputs_at of kind 14's builder.
constexpr dsp_field kUpsamplingRecover[] = {F("dequant_offset", 28, DSP_DEQ), F("quant_offset", 32, DSP_QUANT),
                                            F("block_size", 36, DSP_I32), F("copy_index", 40, DSP_I32),
                                            F("copy_num", 44, DSP_I32)};
// Kind 15 has no builder row.
constexpr dsp_field kPillar[] = {F("dequant_offset", 28, DSP_DEQ_IN_T),
                                 F("quant_offset", 32, DSP_QUANT),
                                 F("num_bev_features", 36, DSP_HEX),
                                 F("nx", 40, DSP_HEX),
                                 F("ny", 44, DSP_HEX),
                                 F("nz", 48, DSP_HEX),
                                 F("axis", 52, DSP_HEX),
                                 F("keepdims", 56, DSP_HEX)};
// Fields are in print order, not offset order. anchor_space_strides at 204 spans three floats to
// 216, where anchor_space_starts begins, and that reaches conf_thresh at 228. anchor_shapes at 44
// carries aux 40, the offset of num_anchors. Kind 16's builder places tensors from 244, right
// after dir_limit_offset.
constexpr dsp_field k3dPre[] = {
    F("net type", 36, DSP_I32),
    F("num_anchors", 40, DSP_I32),
    F("conf_thresh", 228, DSP_F32),
    F("dir_offset", 232, DSP_F32),
    F("dir_limit_offset", 236, DSP_F32),
    F("anchor_space_strides", 204, DSP_F32X3),
    F("anchor_space_starts", 216, DSP_F32X3),
    FA("anchor_shapes", 44, DSP_ANCHOR3D, 40, nullptr),
};
// Listed with offsets falling from 52 to 36. Kind 17 has no builder row.
constexpr dsp_field k3dPost[] = {F("net type", 52, DSP_I32),    F("input_align", 56, DSP_I32),
                                 F("post_nms", 48, DSP_I32),    F("nms_topk", 44, DSP_I32),
                                 F("conf_thresh", 40, DSP_F32), F("nms_thresh", 36, DSP_F32)};
// Ten consecutive words from 28 to 64. Kind 18's builder places tensors at 68, right after
// transpose_output.
constexpr dsp_field kConv1d[] = {F("dequant_offset", 28, DSP_DEQ_T), F("quant_offset", 32, DSP_QUANT),
                                 F("stride_width", 36, DSP_HEX),     F("padding_left", 40, DSP_HEX),
                                 F("padding_right", 44, DSP_HEX),    F("kernel_width", 48, DSP_HEX),
                                 F("groups", 52, DSP_HEX),           F("channels", 56, DSP_HEX),
                                 F("transpose_input", 60, DSP_HEX),  F("transpose_output", 64, DSP_HEX)};
// Shared by kinds 19 and 193. It has only a quantisation field, matching their builder's
// per-output quantisation table and no dequantisation.
constexpr dsp_field kSoftmax[] = {F("quant_offset", 28, DSP_QUANT_OUT), F("axis", 32, DSP_HEX3),
                                  F("split_num", 36, DSP_HEX3), F("format", 40, DSP_HEX3)};
// Kind 20 has no builder row.
constexpr dsp_field kGroupnorm[] = {F("dequant_offset", 28, DSP_DEQ_IN), F("quant_offset", 32, DSP_QUANT_OUT),
                                    F("num_group", 36, DSP_I32), F("group_offset", 40, DSP_I32),
                                    F("epsilon", 44, DSP_EPS)};
// cache_index at 40 ends at 44, the inputs_at of kind 21's builder.
constexpr dsp_field kConcatWithMask[] = {F("dequant_offset", 28, DSP_DEQ_IN_T), F("quant_offset", 32, DSP_QUANT),
                                         F("axis", 36, DSP_I32), F("cache_index", 40, DSP_I32)};
// Kind 22 has no builder row.
constexpr dsp_field kMaskSlice[] = {F("dequant_offset", 28, DSP_DEQ_IN), F("quant_offset", 32, DSP_QUANT)};
// stride_w at 40 is printed before stride_h at 36. Both end by 44, the inputs_at of kind 23's
// builder.
constexpr dsp_field kDeformable[] = {F("dequant_offset", 28, DSP_DEQ_T_DEC), F("quant_offset", 32, DSP_QUANT),
                                     F("stride_w", 40, DSP_I32), F("stride_h", 36, DSP_I32)};
// spatial_scale at 76 covers eight floats, up to 108 where channel_total starts. Kind 24 has no
// builder row.
constexpr dsp_field kRoiPooler[] = {
    F("min_level", 36, DSP_I32),          F("max_level", 40, DSP_I32),       F("canonical_level", 44, DSP_I32),
    F("canonical_box_size", 48, DSP_I32), F("pooled_h", 68, DSP_I32),        F("pooled_w", 72, DSP_I32),
    F("sampling_ratio", 52, DSP_I32),     F("pooler_type", 56, DSP_I32),     F("aligned", 60, DSP_I32),
    F("out_layout_type", 64, DSP_I32),    F("channel_total", 108, DSP_I32),  F("channel_offsets", 112, DSP_I32),
    F("epsilon", 116, DSP_F32),           F("spatial_scale", 76, DSP_F32X8),
};
// layout_type at 36 ends at 40, the inputs_at of kind 25's builder.
constexpr dsp_field kTensorToMatrix[] = {F("layout_type", 36, DSP_I32)};
// Kind 26 has no builder row.
constexpr dsp_field kDeltaToBbox[] = {F("wh_ratio_clip", 68, DSP_F32), F("means", 36, DSP_F32X4),
                                      F("stds", 40, DSP_F32X4)};
// batch_offset at 36 is printed last. Kind 29 has no builder row.
constexpr dsp_field kTemporalShift[] = {F("dequant_offset", 28, DSP_DEQ),    F("quant_offset", 32, DSP_QUANT),
                                        F("right_shift_start", 40, DSP_I32), F("right_shift_end", 44, DSP_I32),
                                        F("left_shift_start", 48, DSP_I32),  F("left_shift_end", 52, DSP_I32),
                                        F("batch_offset", 36, DSP_I32)};
// anchor_shape at 44 carries aux 36, the offset of num_anchors. image_height at 212 ends at 216,
// where kind 31's builder places the tensor entries.
constexpr dsp_field kFpnPre[] = {
    F("dequant_offset", 28, DSP_DEQ),
    F("quant_offset", 32, DSP_QUANT),
    F("pre_nms_topk", 40, DSP_I32),
    F("image_height", 212, DSP_I32),
    F("image_width", 208, DSP_I32),
    F("nms_thresh", 204, DSP_F32),
    F("box_thresh", 200, DSP_F32),
    F("num_anchors", 36, DSP_I32),
    FA("anchor_shape", 44, DSP_ANCHOR4, 36, nullptr),
    F("stride_in_lvl", 172, DSP_F32),
    F("offset_in_lvl", 176, DSP_F32),
    F("scale_clamp", 180, DSP_F32),
    F("decode_weight", 184, DSP_DECODE),
};
// Kind 32 has no builder row.
constexpr dsp_field kFpnPost[] = {F("dequant_offset", 28, DSP_DEQ), F("quant_offset", 32, DSP_QUANT),
                                  F("pre_nms_topk", 40, DSP_I32), F("post_nms_topk", 44, DSP_I32),
                                  F("input_align", 36, DSP_I32)};
// The quantisation word at 32 ends at 36, the inputs_at of kind 33's builder.
constexpr dsp_field kPrelu[] = {F("dequant_offset", 28, DSP_DEQ_IN_T), F("quant_offset", 32, DSP_QUANT)};
// Kind 34 has no builder row.
constexpr dsp_field kCacheConcat[] = {
    F("dequant_offset", 28, DSP_DEQ_IN_T), F("quant_offset", 32, DSP_QUANT), F("axis", 36, DSP_I32),
    F("layout_type", 40, DSP_I32),         F("concat_mode", 44, DSP_I32),    F("cache_index", 48, DSP_I32)};
// Kind 35 has no builder row.
constexpr dsp_field kTimestep[] = {F("embedding_dim", 36, DSP_I32), F("flip_sin_to_cos", 40, DSP_I32),
                                   F("process_type", 44, DSP_I32)};
// Kind 194 has no table fields and its builder asks for no tables. lambd at 40 ends at 44, the
// builder's inputs_at.
constexpr dsp_field kSoftmaxCalibration[] = {F("axis", 28, DSP_I32), F("beta", 32, DSP_F32), F("alpha", 36, DSP_F32),
                                             F("lambd", 40, DSP_F32)};
// Kind 195 has no builder row.
constexpr dsp_field kResizeS2d2[] = {F("quant_offset", 28, DSP_QUANT_OUT), F("resize_out_height", 32, DSP_HEX3),
                                     F("resize_out_width", 36, DSP_HEX3)};
// Six counted arrays, each count word followed by its data-offset word (92/96 through 132/136),
// matched in this order to array_count[0..5]. base_size ends at 144, kind 196's inputs_at.
// Example: with one input, one output, four stds and two image_dims, len = 144 + 64 + 64 + 24 =
// 296. stds lands at 272 and image_dims at 288.
constexpr dsp_field kProposal[] = {
    F("proposal_type", 28, DSP_I32),
    F("rcnn_min_stage", 32, DSP_I32),
    F("rcnn_max_stage", 36, DSP_I32),
    F("roi_height", 40, DSP_I32),
    F("roi_width", 44, DSP_I32),
    F("topk_num", 48, DSP_I32),
    F("proposal_max_num", 52, DSP_I32),
    F("score_threshold", 56, DSP_F32),
    F("nms_threshold", 60, DSP_F32),
    F("coord_start", 64, DSP_I32),
    F("score_index", 68, DSP_I32),
    F("id_index", 72, DSP_I32),
    F("force_suppress", 76, DSP_I32),
    F("return_indices", 80, DSP_I32),
    F("min_size", 84, DSP_I32),
    F("clip", 88, DSP_F32),
    FA("stds_num", 92, DSP_ARR_F32, 96, "stds"),
    FA("image_dims_num", 100, DSP_ARR_I32, 104, "image_dims"),
    FA("strides_num", 108, DSP_ARR_I32, 112, "strides"),
    FA("anchor_ratios_num", 116, DSP_ARR_F32, 120, "anchor_ratios"),
    FA("anchor_scales_num", 124, DSP_ARR_I32, 128, "anchor_scales"),
    FA("alloc_size_num", 132, DSP_ARR_I32, 136, "alloc_size"),
    F("base_size", 140, DSP_I32),
};
// Kind 198 has no builder row.
constexpr dsp_field kPreprocess[] = {F("quant_offset", 28, DSP_QUANT_OUT), F("axis", 32, DSP_I32),
                                     F("epsilon", 36, DSP_EPS), F("if_use_scale", 40, DSP_HEX3),
                                     F("if_use_center", 44, DSP_HEX3)};
// scale_factor at 28 ends at 32, the inputs_at of kind 199's builder.
constexpr dsp_field kBilinear[] = {F("scale_factor", 28, DSP_F32)};
// strides at 28 is printed last and carries aux 68, the offset of strides_num. Kind 200's builder
// places tensors from 104.
constexpr dsp_field kDetection[] = {
    F("detection_type", 32, DSP_I32),
    F("num_class", 36, DSP_I32),
    F("num_anchors", 40, DSP_I32),
    F("seg_enable", 44, DSP_I32),
    F("nms_thresh", 48, DSP_F32),
    F("confidence_thresh", 52, DSP_F32),
    F("nms_topk", 56, DSP_I32),
    F("agnostic", 60, DSP_I32),
    F("out_num_box", 64, DSP_I32),
    F("strides_num", 68, DSP_I32),
    FA("strides", 28, DSP_STRIDES, 68, nullptr),
};
// Kind 202's builder asks for one quantisation entry, placed through the word at 28.
// resize_out_width ends at 40, the builder's inputs_at.
constexpr dsp_field kResizeS2d[] = {F("quant_offset", 28, DSP_QUANT), F("resize_out_height", 32, DSP_HEX3),
                                    F("resize_out_width", 36, DSP_HEX3)};
// Kind 203 has no tables. section_index at 36 ends at 40, its builder's inputs_at.
constexpr dsp_field kStore[] = {F("mode", 28, DSP_HEX3), F("section_num", 32, DSP_HEX3),
                                F("section_index", 36, DSP_HEX3)};
// Shared by kinds 205 and 206, neither of which has a builder row. type at 52 is printed between
// strided_slice and epsilon.
constexpr dsp_field kLayernorm[] = {F("quant_offset", 28, DSP_QUANT_OUT),
                                    F("axis", 32, DSP_I32),
                                    F("strided_slice", 36, DSP_I32),
                                    F("type", 52, DSP_I32),
                                    F("epsilon", 40, DSP_EPS),
                                    F("if_use_scale", 44, DSP_HEX3),
                                    F("if_use_center", 48, DSP_HEX3)};
// Four counted float arrays with count/offset word pairs 36/40 through 60/64. Kind 208's builder
// starts tensor entries at 68.
constexpr dsp_field kContinueDense[] = {
    FA("biasadd_2_arg_num", 36, DSP_ARR_F32, 40, "biasadd_2_arg"),
    FA("multiply_arg_num", 44, DSP_ARR_F32, 48, "multiply_arg"),
    FA("add_arg_num", 52, DSP_ARR_F32, 56, "add_arg"),
    FA("biasadd_1_arg_num", 60, DSP_ARR_F32, 64, "biasadd_1_arg"),
};
// The fixed-run fields step by 4 x aux bytes. anchor_shape with 16 runs from 44 to 108, where
// strides begins. strides with 8 reaches stds at 140. anchor_steps with 8 ends at 288, the
// inputs_at of kind 213's builder.
constexpr dsp_field kPreDetection[] = {
    F("detection_type", 28, DSP_I32),
    F("num_class", 32, DSP_I32),
    F("class_offset", 36, DSP_I32),
    F("num_anchors", 40, DSP_I32),
    FA("anchor_shape", 44, DSP_FIX_F32, 16, nullptr),
    FA("strides", 108, DSP_FIX_F32, 8, nullptr),
    FA("stds", 140, DSP_FIX_F32, 8, nullptr),
    F("source_image_width", 172, DSP_I32),
    F("source_image_height", 176, DSP_I32),
    F("pre_nms_num", 180, DSP_I32),
    FA("pre_nms", 184, DSP_FIX_I32, 8, nullptr),
    F("anchor_ratios_num", 216, DSP_I32),
    FA("anchor_ratios", 220, DSP_FIX_F32, 8, nullptr),
    F("anchor_steps_num", 252, DSP_I32),
    FA("anchor_steps", 256, DSP_FIX_I32, 8, nullptr),
};
// Kind 214 has no builder row.
constexpr dsp_field kPostDetection[] = {F("confidence_thresh", 32, DSP_F32),  F("nms_topk", 36, DSP_I32),
                                        F("source_image_width", 40, DSP_I32), F("source_image_height", 44, DSP_I32),
                                        F("out_num_box", 48, DSP_I32),        F("detection_type", 52, DSP_I32),
                                        F("input_align", 56, DSP_I32)};
// epsilon at 36 ends at 40, the inputs_at of kind 215's builder.
constexpr dsp_field kL2Norm[] = {F("dequant_offset", 28, DSP_DEQ), F("quant_offset", 32, DSP_QUANT),
                                 F("epsilon", 36, DSP_EPS)};
// method at 44 ends at 48, the inputs_at of kind 216's builder.
constexpr dsp_field kUpsampling[] = {F("dequant_offset", 28, DSP_DEQ_T), F("quant_offset", 32, DSP_QUANT),
                                     F("scale_h", 36, DSP_F32), F("scale_w", 40, DSP_F32), F("method", 44, DSP_I32)};
// padding_right at 68 ends at 72, the inputs_at of kind 217's builder.
constexpr dsp_field kCropAdd[] = {
    F("quant_offset", 28, DSP_QUANT), F("kernel_size_h", 32, DSP_I32), F("kernel_size_w", 36, DSP_I32),
    F("dilation_h", 40, DSP_I32),     F("dilation_w", 44, DSP_I32),    F("strides_h", 48, DSP_I32),
    F("strides_w", 52, DSP_I32),      F("padding_top", 56, DSP_I32),   F("padding_left", 60, DSP_I32),
    F("padding_bottom", 64, DSP_I32), F("padding_right", 68, DSP_I32),
};
// epsilon at 32 ends at 36, kind 218's inputs_at; its builder asks for one dequantisation entry.
constexpr dsp_field kPixelsnorm[] = {F("dequant_offset", 28, DSP_DEQ), F("epsilon", 32, DSP_EPS)};
// Kind 219's builder asks for one dequantisation entry per input; epsilon ends at its inputs_at of
// 36.
constexpr dsp_field kShiftedDemodulate[] = {F("dequant_offset", 28, DSP_DEQ_IN), F("epsilon", 32, DSP_EPS)};

#undef F
#undef FA

// Short names for the header flags ORed into each row's flags column.
constexpr uint16_t P = DSP_HDR_P;
constexpr uint16_t W = DSP_HDR_LEN_WIDE;
constexpr uint16_t NB = DSP_HDR_END_NO_BLANK;
constexpr uint16_t IX = DSP_HDR_INDEX;

// Expands to a field array and its element count narrowed to uint8_t.
#define FIELDS(a) a, static_cast<uint8_t>(sizeof(a) / sizeof((a)[0]))
// A kind with no parameter fields. dsp_record_build then places any builder tables through words
// 28 and 32.
#define NONE nullptr, 0

// Each row holds kind, a flag, title, two printer prefixes, header title, header flags and fields.
// Pairs 9/27, 10/28, 19/193, 30/212, 5/221 and 205/206 share fields and titles. None of the rows
// whose flag is true (4, 35, 195, 197, 198, 201, 204) has a builder row, so dsp_record_build
// rejects all of them.
constexpr dsp_kind kKinds[] = {
    {4, true, "pre_norm", "op ", "op ", "pre_norm", W, FIELDS(kPreNorm)},
    {5, false, "zvcc_proportion", "dsp ", "dsp ", "zvcc_proportion", W | NB, FIELDS(kDeqInQuantOut)},
    {6, false, "rearrange", "op ", "odsp ", "dsp_rearrange_t", 0, FIELDS(kRearrange)},
    {7, false, "cube_stride_slice", "op ", "odsp ", "cube_stride_slice", 0, FIELDS(kCubeStrideSlice)},
    {8, false, "crf", "op ", "odsp ", "crf", 0, FIELDS(kCrf)},
    {9, false, "dsp_cube2matrix_t", "op ", "odsp ", "dsp_cube2matrix_t", 0, FIELDS(kCube2Matrix)},
    {10, false, "dsp_matrix_align_t", "op ", "odsp ", "dsp_matrix_align_t", 0, FIELDS(kMatrixAlign)},
    {11, false, "zvcc_pixelshuffle", "op ", "odsp ", "zvcc_pixelshuffle", 0, FIELDS(kPixelShuffle)},
    {12, false, "rel_shift", "op ", "odsp ", "rel_shift", 0, FIELDS(kDeqInQuantOut)},
    {13, false, "dsp_pad_t", "op ", "op ", "dsp_pad_t", 0, FIELDS(kPad)},
    {14, false, "upsampling_recover", "op ", "odsp ", "upsampling_recover", 0, FIELDS(kUpsamplingRecover)},
    {15, false, "zvcc_point_pillar_scatter", "op ", "odsp ", "zvcc_point_pillar_scatter", 0, FIELDS(kPillar)},
    {16, false, "zvcc_3d_detection_pre", "dsp ", "odsp ", "zvcc_3d_detection_pre", W, FIELDS(k3dPre)},
    {17, false, "zvcc_3d_detection_post", "dsp ", "odsp ", "zvcc_3d_detection_post", W, FIELDS(k3dPost)},
    {18, false, "zvcc_conv1d", "op ", "odsp ", "zvcc_conv1d", 0, FIELDS(kConv1d)},
    {19, false, "softmax", "op ", "odsp ", "softmax", 0, FIELDS(kSoftmax)},
    {20, false, "groupnorm", "op ", "odsp ", "groupnorm", 0, FIELDS(kGroupnorm)},
    {21, false, "concat_with_mask", "op ", "odsp ", "concat_with_mask", 0, FIELDS(kConcatWithMask)},
    {22, false, "zvcc_mask_slice", "op ", "odsp ", "zvcc_mask_slice", 0, FIELDS(kMaskSlice)},
    {23, false, "deformable_conv_bilinear", "op ", "odsp ", "deformable_conv_bilinear", 0, FIELDS(kDeformable)},
    {24, false, "zvcc_roi_pooler", "dsp ", "odsp ", "zvcc_roi_pooler", W | IX, FIELDS(kRoiPooler)},
    {25, false, "zvcc_tensor_to_matrix", "dsp ", "odsp ", "zvcc_tensor_to_matrix", W | IX, FIELDS(kTensorToMatrix)},
    {26, false, "zvcc_delta_to_bbox", "dsp ", "odsp ", "zvcc_delta_to_bbox", W, FIELDS(kDeltaToBbox)},
    {27, false, "dsp_cube2matrix_t", "op ", "odsp ", "dsp_cube2matrix_t", 0, FIELDS(kCube2Matrix)},
    {28, false, "dsp_matrix_align_t", "op ", "odsp ", "dsp_matrix_align_t", 0, FIELDS(kMatrixAlign)},
    {29, false, "temporal_shift", "op ", "op ", "temporal_shift", W | DSP_HDR_STATIC_DEC, FIELDS(kTemporalShift)},
    {30, false, "identity transpose", "op ", "odsp ", "identity transpose", NB, FIELDS(kDeqInQuantOut)},
    {31, false, "fpn_proposal_pre", "op ", "op ", "fpn_proposal_pre", W, FIELDS(kFpnPre)},
    {32, false, "fpn_proposal_post", "op ", "op ", "fpn_proposal_post", W, FIELDS(kFpnPost)},
    {33, false, "prelu", "op ", "odsp ", "zvcc_dsp_prelu", 0, FIELDS(kPrelu)},
    {34, false, "cache_concat", "op ", "odsp ", "cache_concat", 0, FIELDS(kCacheConcat)},
    {35, true, "zvcc_timestep_embedding", "dsp ", "odsp ", "zvcc_timestep_embedding", W | IX, FIELDS(kTimestep)},
    {193, false, "softmax", "op ", "odsp ", "softmax", 0, FIELDS(kSoftmax)},
    {194, false, "softmax with calibration", "op ", "odsp ", "softmax with calibration", P,
     FIELDS(kSoftmaxCalibration)},
    {195, true, "resize and space to depth 2", "op ", "vdsp ", "resize and space to depth 2", DSP_HDR_ALIGN_20,
     FIELDS(kResizeS2d2)},
    {196, false, "proposal", "dsp ", "odsp ", "proposal", P | NB, FIELDS(kProposal)},
    {197, true, "space to depth", "op ", "vdsp ", "space to depth", P | W, FIELDS(kQuant28)},
    {198, true, "preprocess", "vdsp ", "vdsp ", "preprocess", W | DSP_HDR_SIX_OUTPUTS, FIELDS(kPreprocess)},
    {199, false, "bilinear interpolate", "op ", "odsp ", "bilinear interpolate", P, FIELDS(kBilinear)},
    {200, false, "detection", "op ", "odsp ", "detection", P, FIELDS(kDetection)},
    {201, true, "space to depth", "op ", "vdsp ", "space to depth", P | W, FIELDS(kQuant28)},
    {202, false, "resize and space to depth", "op ", "odsp ", "resize and space to depth", P | DSP_HDR_ALIGN_20,
     FIELDS(kResizeS2d)},
    {203, false, "store", "op ", "odsp ", "store", P | DSP_HDR_STATIC_HEX, FIELDS(kStore)},
    {204, true, "embeddings", "vdsp ", "vdsp ", "embeddings", W, NONE},
    {205, false, "layernorm[transpose]", "op ", "odsp ", "layernorm[transpose]", 0, FIELDS(kLayernorm)},
    {206, false, "layernorm[transpose]", "op ", "odsp ", "layernorm[transpose]", 0, FIELDS(kLayernorm)},
    {207, false, "attention mask", "op ", "odsp ", "attention mask", P, NONE},
    {208, false, "continue_dense", "dsp ", "odsp ", "continue_dense", P | W, FIELDS(kContinueDense)},
    {209, false, "max_bias", "dsp ", "odsp ", "max_bias", W, NONE},
    {210, false, "proportion", "dsp ", "odsp ", "proportion", W | NB, FIELDS(kQuantOut28)},
    {211, false, "bert_qkstore", "dsp ", "odsp ", "bert_qkstore", W | NB, NONE},
    {212, false, "identity transpose", "op ", "odsp ", "identity transpose", NB, FIELDS(kDeqInQuantOut)},
    {213, false, "pre_detection", "op ", "odsp ", "pre_detection", P, FIELDS(kPreDetection)},
    {214, false, "post_detection", "op ", "odsp ", "post_detection", P, FIELDS(kPostDetection)},
    {215, false, "l2_norm", "op ", "odsp ", "l2_norm", 0, FIELDS(kL2Norm)},
    {216, false, "upsampling", "op ", "odsp ", "upsampling", DSP_HDR_ALIGN_16, FIELDS(kUpsampling)},
    {217, false, "crop_add", "op ", "op ", "crop_add", P, FIELDS(kCropAdd)},
    {218, false, "pixelsnorm", "op ", "op ", "pixelsnorm", 0, FIELDS(kPixelsnorm)},
    {219, false, "shifted_demodulate", "op ", "op ", "shifted_demodulate", 0, FIELDS(kShiftedDemodulate)},
    {220, false, "zvcc_qkstore", "dsp ", "dsp ", "zvcc_qkstore", W | NB, NONE},
    {221, false, "zvcc_proportion", "dsp ", "dsp ", "zvcc_proportion", W | NB, FIELDS(kDeqInQuantOut)},
};

#undef FIELDS
#undef NONE

// Checks at compile time that kinds strictly increase, so each kind appears once and
// dsp_kind_find's first match is the only one.
constexpr bool Ascending()
{
    for (size_t i = 1; i < sizeof kKinds / sizeof kKinds[0]; ++i) {
        if (kKinds[i - 1].kind >= kKinds[i].kind) {
            return false;
        }
    }
    return true;
}
static_assert(Ascending(), "the kind table is sorted by kind, each kind once");
// This count must change with every row added or removed.
static_assert(sizeof kKinds / sizeof kKinds[0] == 61, "61 kinds");

}  // namespace

// Linear scan; an unlisted value such as 0 returns nullptr.
const dsp_kind* dsp_kind_find(uint32_t opcode_ext)
{
    for (const dsp_kind& k : kKinds) {
        if (k.kind == opcode_ext) {
            return &k;
        }
    }
    return nullptr;
}

// Hands out the whole table with its row count. count must point to writable storage, since it is
// written unconditionally.
const dsp_kind* dsp_kind_rows(size_t* count)
{
    *count = sizeof kKinds / sizeof kKinds[0];
    return kKinds;
}
