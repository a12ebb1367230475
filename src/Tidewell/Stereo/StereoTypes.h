/* Graphics interfaces, eyes, coordinate spaces and frustum attributes and
 * modes of the SDK core's stereo opcodes. The values cross the application
 * boundary; the header is valid C and C++. */
#ifndef KIVORA_TIDEWELL_STEREOTYPES_H
#define KIVORA_TIDEWELL_STEREOTYPES_H

typedef enum KVTWGraphicsApi {
    KVTW_GRAPHICS_API_OPENGL = 0,
    KVTW_GRAPHICS_API_DIRECT3D9 = 1,
    KVTW_GRAPHICS_API_DIRECT3D10 = 2,
    KVTW_GRAPHICS_API_DIRECT3D11 = 3,
    KVTW_GRAPHICS_API_DIRECT3D11_1 = 4,
} KVTWGraphicsApi;

typedef enum KVTWEye {
    KVTW_EYE_LEFT = 0,
    KVTW_EYE_RIGHT = 1,
    KVTW_EYE_CENTER = 2,
} KVTWEye;
enum { KVTW_NUM_EYES = 3 };

typedef enum KVTWCoordinateSpace {
    KVTW_COORDINATE_SPACE_TRACKER = 0,   /* the tracker's frame; poses arrive in it */
    KVTW_COORDINATE_SPACE_DISPLAY = 1,   /* centre of the display surface, x right, y up, z out */
    KVTW_COORDINATE_SPACE_VIEWPORT = 2,  /* display space moved to the viewport's centre */
    KVTW_COORDINATE_SPACE_CAMERA = 3,    /* the application's virtual camera */
} KVTWCoordinateSpace;
enum { KVTW_NUM_COORDINATE_SPACES = 4 };

/* Float attributes of a frustum; lengths in metres, angles in degrees. */
typedef enum KVTWFrustumAttribute {
    KVTW_FRUSTUM_ATTRIBUTE_EYE_SEPARATION = 0,
    KVTW_FRUSTUM_ATTRIBUTE_VIEWER_SCALE = 1,
    KVTW_FRUSTUM_ATTRIBUTE_VIEWPORT_EXTENT_SCALE = 2,
    KVTW_FRUSTUM_ATTRIBUTE_HEAD_SCALE = 3,
    KVTW_FRUSTUM_ATTRIBUTE_NEAR_CLIP = 4,
    KVTW_FRUSTUM_ATTRIBUTE_FAR_CLIP = 5,
    KVTW_FRUSTUM_ATTRIBUTE_EYE_OFFSET_Z = 6,
    KVTW_FRUSTUM_ATTRIBUTE_RESERVED_7 = 7,
    KVTW_FRUSTUM_ATTRIBUTE_RESERVED_8 = 8,
    KVTW_FRUSTUM_ATTRIBUTE_RESERVED_9 = 9,
    KVTW_FRUSTUM_ATTRIBUTE_RESERVED_10 = 10,
    KVTW_FRUSTUM_ATTRIBUTE_COUPLED_ZONE_FRONT = 11,
    KVTW_FRUSTUM_ATTRIBUTE_COUPLED_ZONE_BACK = 12,
    KVTW_FRUSTUM_ATTRIBUTE_FIXED_DISPLAY_ANGLE_X = 13,
    KVTW_FRUSTUM_ATTRIBUTE_FIXED_DISPLAY_ANGLE_Y = 14,
    KVTW_FRUSTUM_ATTRIBUTE_FIXED_DISPLAY_ANGLE_Z = 15,
} KVTWFrustumAttribute;
enum { KVTW_NUM_FRUSTUM_ATTRIBUTES = 16 };

/* Mode flags of a frustum; other bits are kept and returned only. */
typedef enum KVTWFrustumMode {
    /* The display angle follows the display's current angle instead of the */
    /* one cached for it. */
    KVTW_FRUSTUM_MODE_TRACK_DISPLAY_ANGLE = 0x1,
    /* View matrices from the eyes in display space, transforms from the */
    /* display-centred table. */
    KVTW_FRUSTUM_MODE_DISPLAY_CENTERED = 0x2,
} KVTWFrustumMode;

#endif
