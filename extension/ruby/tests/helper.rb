# Loads the built module (its folder comes from the build) and minitest.
$LOAD_PATH.unshift(ENV.fetch("GX_EXTENSION_DIR"))
require "GXExtension2015x64"
require "minitest/autorun"

GX = GXExtension2015x64
