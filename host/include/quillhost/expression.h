/* The host's expression evaluator: C-like arithmetic over numbers, published
 * variables, host variables and symbols of loaded applications.
 *
 * Grammar (whitespace between tokens is free):
 *   expr    := term (('+' | '-') term)*
 *   term    := unary (('*' | '/') unary)*
 *   unary   := ('-' | '+') unary | power
 *   power   := primary ('^' unary)?            right-associative, -2^2 = -4
 *   primary := number | name | name '(' expr (',' expr)* ')' | '(' expr ')' | '&' name
 * Numbers are decimal integers (int32; larger ones become doubles) or
 * floating literals (a '.', or an exponent). Integer operands stay integers
 * with C's meaning (`7 / 2` is 3, wrapping on overflow); any double operand
 * makes the result a double; '^' is a power and always a double. Functions:
 * sin cos tan asin acos atan atan2 sqrt exp log pow abs fabs floor ceil min
 * max radians degrees (angles in radians; abs, min and max keep integers).
 * A name is a variable published in the evaluation's context (its value);
 * in context 0 also a host variable or a loaded application's symbol, whose
 * value is its address (a pointer value). `&name` is the address of any of
 * these. A pointer takes part in no arithmetic.
 * Texts longer than KEL_CEXPR_TEXT_MAX characters or nested deeper than
 * KEL_CEXPR_DEPTH_MAX are refused; so are division of integers by zero and
 * results that are not finite. */
#ifndef QUILLHOST_EXPRESSION_H
#define QUILLHOST_EXPRESSION_H

#include <stdint.h>

#include "quillhost/host.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KEL_CEXPR_TEXT_MAX 4096
#define KEL_CEXPR_DEPTH_MAX 64
#define KEL_CEXPR_NAME_MAX 63

/* A value of the evaluator. `type` says which member holds it. */
typedef struct KelCExprValue {
    int32_t type;     /* KEL_CEXPR_… */
    int32_t reserved;
    intptr_t pointer; /* KEL_CEXPR_POINTER: an address */
    double real;      /* KEL_CEXPR_DOUBLE */
    int32_t integer;  /* KEL_CEXPR_INTEGER */
    int32_t reserved2;
} KelCExprValue;
enum { KEL_CEXPR_INTEGER = 1, KEL_CEXPR_DOUBLE = 4, KEL_CEXPR_POINTER = 5 };

/* Types of published variables. */
typedef struct KelCType {
    int32_t code; /* KEL_CEXPR_INTEGER or KEL_CEXPR_DOUBLE */
    int32_t size; /* bytes of one variable */
    const char *name;
} KelCType;
QH_EXPORT extern KelCType *longTypeP;   /* int32_t */
QH_EXPORT extern KelCType *doubleTypeP; /* double */

/* Evaluates `expression` in `context` into *value. `wanted` is the caller's
 * hint of the use it makes of the value (callers pass 4, 8 or 32); the
 * value's own type is always set. 0, or -1 when the text does not evaluate
 * (qhExpression_lastError says why). */
QH_EXPORT int32_t kelCExpression_getValue(KelCExprValue *value, int32_t context,
                                          const char *expression, int32_t wanted);

/* Publishes variable `name` (an identifier of at most KEL_CEXPR_NAME_MAX
 * characters) of `type` at `address` in `context`; `kind` is 4 for a
 * variable, the only kind this host knows. Publishing a name again in the
 * same context replaces it. 0, or -1 for a bad name, kind, type or address. */
QH_EXPORT int32_t kelCExpression_symbolPublish(int32_t context, const char *name, int32_t kind,
                                               const KelCType *type, void *address);
/* Removes a published variable: 0, or -1 when it is not published. */
QH_EXPORT int32_t kelCExpression_symbolUnpublish(int32_t context, const char *name);

/* The reason the last failed evaluation gave (empty after a success). */
QH_EXPORT const char *qhExpression_lastError(void);
/* Removes every published variable (tests, program shutdown). */
QH_EXPORT void qhExpression_reset(void);

#ifdef __cplusplus
}
#endif

#endif
