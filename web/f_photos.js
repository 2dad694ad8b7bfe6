'use strict';
// Similar photos: not built in this version. The file is loaded in its place in the
// script order so that later scripts keep their order; it registers nothing.
