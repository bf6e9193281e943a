/* The handle of a set of customized VDSP operators loaded from one op file. */
#ifndef ZVCM_OP_H
#define ZVCM_OP_H

#ifdef __cplusplus
extern "C" {
#endif

/* An 8-byte cell whose only field holds the operator set's address. */
typedef struct zvcmOpInfoCell {
    void* ptr_;
} * zvcmOpInfo;

#ifdef __cplusplus
}
#endif

#endif
