/* Geometry records shared by the host and every module. Plain C layout. */
#ifndef QUILLHOST_GEOMETRY_H
#define QUILLHOST_GEOMETRY_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DPoint2d { double x, y; } DPoint2d;
typedef struct DPoint3d { double x, y, z; } DPoint3d;

/* 3 x 3, row major: form3d[row][column]. */
typedef struct RotMatrix { double form3d[3][3]; } RotMatrix;

/* 3 x 4, row major: a RotMatrix block in columns 0..2, translation in column 3. */
typedef struct Transform { double form3d[3][4]; } Transform;

/* Quaternion, w first. */
typedef struct DQuat { double w, x, y, z; } DQuat;

#ifdef __cplusplus
}
#endif

#endif
