# The module as a script sees it without a server: its catalogue, the conversion rules, the error
# texts and what happens to released objects.
require_relative "helper"

class ModuleCatalogueTest < Minitest::Test
  CLASSES = {
    IBase: Object, IRenderSettings: :IBase, IFace: Object, IPrimitive: :IBase,
    IPrimitiveInstance: :IBase, IMaterial: :IBase, ICounters: :IBase, ISaveData: :IBase,
    VelmRndAPI: :IBase
  }.freeze

  METHODS = {
    IBase: %i[release],
    IRenderSettings: %i[set_render_width set_render_height set_max_passes set_fractional_passes
                        set_denoise_threshold set_tone_operator],
    IFace: %i[set_id set_front_material_id set_back_material_id set_flags add_point add_normal
              add_front_uvq add_back_uvq add_index],
    IPrimitive: %i[create_face set_primitive_id set_correction_transforms],
    IPrimitiveInstance: %i[set_instance_id set_primitive_id set_material_id set_world_matrix
                           set_visibility set_dynamic set_cast_shadows set_receive_shadows set_layer_color],
    IMaterial: %i[set_name set_id set_alpha set_use_alpha set_color set_type set_texture
                  set_texture_color set_texture_scale],
    ICounters: %i[get_bytes_sent get_bytes_received get_time_sending get_time_receiving],
    ISaveData: %i[get_focus_blur get_focus_center_x get_focus_center_y get_exposure_center_x
                  get_exposure_center_y get_regions_linked set_focus_blur set_focus_center_x
                  set_focus_center_y set_exposure_center_x set_exposure_center_y set_regions_linked],
    VelmRndAPI: %i[connect is_connected close start_server is_server_already_running terminate_server
                   reset_counters get_counters plugin_version_major plugin_version_minor
                   plugin_version_build create_render_settings send_init_glintview reset start_renderer
                   take_picture is_sync_pending is_cancel_pending is_save_data_pending get_save_data
                   send_save_data create_material create_primitive create_primitive_instance
                   send_material send_primitive send_primitive_instance update_material update_primitive
                   update_primitive_instance remove_primitive remove_primitive_instance remove_material
                   update_view update_view_size update_time_of_day update_sun_direction update_fog
                   update_default_material update_rendering_options update_section_plane debug_print
                   about_dialog notifications_dialog show_glintview is_file is_installed is_debug
                   is_windows is_mac is_goat start_tutorial reset_settings bring_hexloft_forward
                   is_scene_locked is_glintview_pinned install_path sync_aborted show_sync_lost
                   document_closed keep_on_top scene_lock increase_focus_blur decrease_focus_blur is_beta
                   start_sync_size increment_sync_size start_sync_progress increment_sync_progress
                   end_sync_progress]
  }.freeze

  FUNCTIONS = %i[version version_info get_velm_rnd_api enable_statistics disable_statistics
                 get_client_id get_user_id get_glv_url].freeze

  CONSTANTS = {
    STOLID_GLINTVIEW_STATISTICS: 1, FACEFLAG_CAST_SHADOWS: 1, FACEFLAG_RECEIVE_SHADOWS: 2,
    MATERIAL_TYPE_SOLID: 0, MATERIAL_TYPE_TEXTURE: 1, MATERIAL_TYPE_COLORIZED_TEXTURE: 2,
    HX_2013_PLUGIN_ID: 1000, HX_2014_PLUGIN_ID: 1001, HX_2015_PLUGIN_ID: 1002, UPDATE_VOID: 0,
    UPDATE_PENDING: 1, UPDATE_UPTODATE: 2, UPDATE_NEWVERSION: 3, UPDATE_ERROR: 4
  }.freeze

  def test_module_holds_exactly_the_nine_classes_and_fourteen_constants
    classes = GX.constants.select { |name| GX.const_get(name).is_a?(Class) }
    assert_equal CLASSES.keys.sort, classes.sort
    others = (GX.constants - classes).to_h { |name| [name, GX.const_get(name)] }
    assert_equal CONSTANTS, others
  end

  def test_superclasses_and_release
    CLASSES.each do |name, super_name|
      expected = super_name.is_a?(Symbol) ? GX.const_get(super_name) : super_name
      assert_equal expected, GX.const_get(name).superclass, name
    end
    refute GX::IFace.method_defined?(:release)
    (CLASSES.keys - %i[IFace]).each { |name| assert GX.const_get(name).method_defined?(:release), name }
  end

  def test_each_class_defines_its_methods_with_any_number_of_arguments
    METHODS.each do |name, methods|
      klass = GX.const_get(name)
      assert_equal methods.sort, klass.instance_methods(false).sort, name
      methods.each { |method| assert_equal(-1, klass.instance_method(method).arity, "#{name}##{method}") }
    end
  end

  def test_module_functions
    assert_equal FUNCTIONS.sort, GX.singleton_methods.sort
    assert_equal FUNCTIONS.sort, GX.private_instance_methods(false).sort
    FUNCTIONS.each { |function| assert_equal(-1, GX.method(function).arity, function) }
    host = Object.new.extend(GX)
    assert_equal GX.version, host.send(:version)
  end

  def test_classes_have_no_allocator
    %i[IMaterial IBase IFace VelmRndAPI].each do |name|
      assert_raises(TypeError) { GX.const_get(name).new }
      assert_raises(TypeError) { GX.const_get(name).allocate }
    end
    api = GX.get_velm_rnd_api
    assert_raises(TypeError) { api.create_material.dup }
  ensure
    api&.release
  end

  def test_results_are_binary_strings
    api = GX.get_velm_rnd_api
    [GX.version, GX.version_info, GX.get_client_id, GX.get_user_id, GX.get_glv_url("help"),
     api.install_path].each do |text|
      assert_instance_of String, text
      assert_equal Encoding::ASCII_8BIT, text.encoding
    end
    assert_match(/\A\d+\.\d+\.\d+\z/, GX.version)
  ensure
    api&.release
  end

  def test_result_kinds
    api = GX.get_velm_rnd_api
    assert_equal 1, api.plugin_version_major
    assert_equal true, api.is_goat
    assert_equal false, api.is_connected
    counters = api.get_counters
    assert_instance_of GX::ICounters, counters
    assert_equal 0.0, counters.get_bytes_sent
    save = api.get_save_data
    assert_instance_of GX::ISaveData, save
    assert_in_delta 0.5, save.get_focus_center_x
    assert_nil save.set_focus_blur(1)
    [counters, save].each(&:release)
  ensure
    api&.release
  end
end

class ConversionTest < Minitest::Test
  def setup
    @api = GX.get_velm_rnd_api
    @save = @api.get_save_data
    @settings = @api.create_render_settings
    @material = @api.create_material
    @primitive = @api.create_primitive
    @face = @primitive.create_face
    @instance = @api.create_primitive_instance
  end

  def teardown
    [@save, @settings, @material, @primitive, @instance, @api].each(&:release)
  end

  NAN = Float::NAN
  INF = Float::INFINITY

  # [value, what get_focus_blur answers afterwards, or the error class]
  FLOATS = [
    [2, 2.0], [-0.5, -0.5], [3.4028234663852886e38, 3.4028234663852886e38], [INF, INF], [-INF, -INF],
    [1e39, RangeError], [-1e39, RangeError], [2**200, RangeError],
    ["1", TypeError], [nil, TypeError], [true, TypeError], [[1], TypeError]
  ].freeze

  def test_float_rule
    FLOATS.each do |value, expected|
      if expected.is_a?(Class)
        assert_raises(expected, value.inspect) { @save.set_focus_blur(value) }
      else
        @save.set_focus_blur(value)
        assert_equal expected, @save.get_focus_blur, value.inspect
      end
    end
    @save.set_focus_blur(NAN)
    assert @save.get_focus_blur.nan?
    assert_instance_of Float, @save.get_focus_blur
  end

  BOOLS = [
    [true, true], [false, false], [0, false], [5, true], [-1, true], [2**31 - 1, true],
    [2**31, TypeError], [nil, TypeError], [1.0, TypeError], ["true", TypeError], [:yes, TypeError]
  ].freeze

  def test_bool_rule
    BOOLS.each do |value, expected|
      if expected.is_a?(Class)
        assert_raises(expected, value.inspect) { @save.set_regions_linked(value) }
      else
        @save.set_regions_linked(!expected)
        @save.set_regions_linked(value)
        assert_equal expected, @save.get_regions_linked, value.inspect
      end
    end
  end

  # The accepted values travel to the server (see the wire tests); here: which are refused.
  INTEGERS = [
    [:unsigned, -1, :ok], [:unsigned, 2**32 - 1, :ok], [:unsigned, -(2**31), :ok],
    [:unsigned, 2**32, TypeError], [:unsigned, -(2**31) - 1, TypeError], [:unsigned, 2**64, TypeError],
    [:unsigned, 1.0, TypeError], [:unsigned, nil, TypeError], [:unsigned, "1", TypeError],
    [:unsigned, true, TypeError],
    [:int, -(2**31), :ok], [:int, 2**31 - 1, :ok], [:int, 2**31, TypeError], [:int, -(2**31) - 1, TypeError],
    [:int, 2.0, TypeError], [:int, nil, TypeError], [:int, false, TypeError]
  ].freeze

  def test_integer_rules
    INTEGERS.each do |kind, value, expected|
      call = kind == :unsigned ? -> { @material.set_alpha(value) } : -> { @face.add_index(value, 0, 0) }
      if expected == :ok
        assert_nil call.call, "#{kind} #{value.inspect}"
      else
        error = assert_raises(expected, "#{kind} #{value.inspect}") { call.call }
        assert_match(/of type #{kind == :unsigned ? 'unsigned long' : 'int'},/, error.message)
      end
    end
  end

  def test_nil_text_is_accepted_by_exactly_four_methods
    assert_nil @material.set_name(nil)
    assert_nil @material.set_texture(nil)
    assert_nil @settings.set_tone_operator(nil)
    assert_equal true, @api.debug_print(nil)
    refused = {
      update_view: [nil], update_time_of_day: [nil], update_section_plane: [nil], is_file: [nil],
      is_server_already_running: [nil], terminate_server: [nil], start_server: [nil, "x"]
    }
    refused.each do |method, args|
      error = assert_raises(TypeError, method) { @api.public_send(method, *args) }
      assert_equal "Expected argument 1 of type char const *, but got NilClass nil\n\tin method '#{method}'",
                   error.message
    end
    assert_raises(TypeError) { @api.start_server("x", nil) }
    assert_raises(TypeError) { GX.get_glv_url(nil) }
  end

  def test_object_arguments
    [nil, @primitive, @face, 3, "IMaterial"].each do |value|
      assert_raises(TypeError, value.inspect) { @api.send_material(value) }
    end
    assert_raises(TypeError) { @api.send_init_glintview(@material) }
    # A subclass's object is accepted where its base class is asked for (IBase#release).
    assert_equal false, @api.send_material(@material) # not connected
  end

  def test_arrays_of_sixteen
    [Array.new(15, 1), Array.new(17, 1.0), nil, {a: 1}, "1" * 16, 16].each do |value|
      error = assert_raises(ArgumentError, value.inspect) { @instance.set_world_matrix(value) }
      assert_equal "Expected Array of Float, length 16", error.message
    end
    error = assert_raises(TypeError) { @instance.set_world_matrix(Array.new(15, 1) + ["x"]) }
    refute_match(/Expected/, error.message) # Ruby's own numeric conversion
    assert_raises(TypeError) { @instance.set_world_matrix(Array.new(15, 1) + [nil]) }
    assert_nil @instance.set_world_matrix(Array.new(16) { |i| i.even? ? i : i + 0.5 })
    assert_nil @instance.set_world_matrix(Array.new(16, 1e300)) # no range check: infinities
    assert_raises(ArgumentError) { @primitive.set_correction_transforms(Array.new(16, 1), nil) }
  end
end

class ErrorTextTest < Minitest::Test
  def setup
    @api = GX.get_velm_rnd_api
    @settings = @api.create_render_settings
    @primitive = @api.create_primitive
    @face = @primitive.create_face
  end

  def teardown
    [@settings, @primitive, @api].each(&:release)
  end

  def test_count_texts
    cases = [
      [-> { @api.is_connected(1) }, "wrong # of arguments(1 for 0)"],
      [-> { @settings.set_render_width(1, 2) }, "wrong # of arguments(2 for 1)"],
      [-> { @settings.set_render_width("a", "b") }, "wrong # of arguments(2 for 1)"],
      [-> { @api.update_default_material(1) }, "wrong # of arguments(1 for 2)"],
      [-> { @face.add_point }, "wrong # of arguments(0 for 3)"],
      [-> { @api.update_fog(true, 1, 2, 3, 4) }, "wrong # of arguments(5 for 6)"],
      [-> { GX.version(1) }, "wrong # of arguments(1 for 0)"],
      [-> { GX.get_glv_url }, "wrong # of arguments(0 for 1)"],
      [-> { @settings.release(nil) }, "wrong # of arguments(1 for 0)"]
    ]
    cases.each do |call, text|
      error = assert_raises(ArgumentError, text) { call.call }
      assert_equal text, error.message
    end
  end

  def test_type_texts
    long = "x" * 40
    cases = [
      [-> { @settings.set_render_width("640") }, TypeError,
       "Expected argument 1 of type unsigned long, but got String \"640\"\n\tin method 'set_render_width'"],
      [-> { @settings.set_render_width(long) }, TypeError,
       "Expected argument 1 of type unsigned long, but got String \"#{'x' * 29}...\n\tin method 'set_render_width'"],
      [-> { @face.add_index(0, 1, 2**31) }, TypeError,
       "Expected argument 3 of type int, but got Integer 2147483648\n\tin method 'add_index'"],
      [-> { @settings.set_denoise_threshold(1e39) }, RangeError,
       "Expected argument 1 of type float, but got Float 1.0e+39\n\tin method 'set_denoise_threshold'"],
      [-> { @api.update_rendering_options(true, nil, true) }, TypeError,
       "Expected argument 2 of type bool, but got NilClass nil\n\tin method 'update_rendering_options'"],
      [-> { @api.send_material(nil) }, TypeError,
       "Expected argument 1 of type IMaterial *, but got NilClass nil\n\tin method 'send_material'"],
      [-> { GX.get_glv_url(5) }, TypeError,
       "Expected argument 0 of type char const *, but got Integer 5\n\tin method 'get_glv_url'"],
      [-> { GX.enable_statistics("yes") }, TypeError,
       "Expected argument 0 of type bool, but got String \"yes\"\n\tin method 'enable_statistics'"]
    ]
    cases.each do |call, klass, text|
      error = assert_raises(klass, text) { call.call }
      assert_equal text, error.message
    end
  end

  def test_object_of_another_class_shows_its_inspect_cut_at_thirty_bytes
    error = assert_raises(TypeError) { @api.send_material(@primitive) }
    inspected = @primitive.inspect
    assert_operator inspected.bytesize, :>, 30
    assert_equal "Expected argument 1 of type IMaterial *, but got GXExtension2015x64::IPrimitive " \
                 "#{inspected.byteslice(0, 30)}...\n\tin method 'send_material'", error.message
  end

  CONNECT_PROTOTYPES = "    bool VelmRndAPI.connect(bool binary)\n    bool VelmRndAPI.connect()\n"

  def test_connect_texts
    wrong = "Wrong arguments for overloaded method 'VelmRndAPI.connect'.\n" \
            "Possible C/C++ prototypes are:\n#{CONNECT_PROTOTYPES}"
    too_many = "Wrong # of arguments for overloaded method 'VelmRndAPI.connect'.\n" \
               "Possible C/C++ prototypes are:\n#{CONNECT_PROTOTYPES}"
    [[nil], ["true"], [1.0], [true, true], [2**31]].each do |args|
      error = assert_raises(ArgumentError, args.inspect) { @api.connect(*args) }
      assert_equal wrong, error.message
    end
    error = assert_raises(ArgumentError) { @api.connect(1, 2, 3) }
    assert_equal too_many, error.message
  end
end

class ReleasedObjectTest < Minitest::Test
  RELEASED = /\n\tin method '(\w+)': the object was released\z/

  def setup
    @api = GX.get_velm_rnd_api
  end

  def teardown
    @api&.release
  end

  def assert_released(method, &block)
    error = assert_raises(TypeError, method.to_s, &block)
    assert_match RELEASED, error.message
    assert_equal method.to_s, error.message[RELEASED, 1]
  end

  def test_release_returns_nil_and_later_calls_raise
    material = @api.create_material
    assert_nil material.release
    assert_released(:set_color) { material.set_color(1) }
    assert_released(:release) { material.release }
    assert_released(:send_material) { @api.send_material(material) }
    assert_match(/\AExpected argument 1 of type IMaterial \*, but got GXExtension2015x64::IMaterial/,
                 assert_raises(TypeError) { @api.update_material(material) }.message)
  end

  def test_faces_end_with_their_primitive
    primitive = @api.create_primitive
    first = primitive.create_face
    second = primitive.create_face
    refute_same first, second
    first.add_point(1, 2, 3)
    second.add_index(0, 0, 0)
    primitive.release
    assert_released(:add_point) { first.add_point(1, 2, 3) }
    assert_released(:set_flags) { second.set_flags(GX::FACEFLAG_CAST_SHADOWS) }
    assert_released(:create_face) { primitive.create_face }
    assert_released(:send_primitive) { @api.send_primitive(primitive) }
  end

  def test_api_objects_are_independent_and_released_one_after_the_other
    other = GX.get_velm_rnd_api
    refute_same @api, other
    other.release
    assert_equal false, @api.is_connected
    assert_released(:is_connected) { other.is_connected }
    assert_released(:connect) { other.connect }
    assert_released(:connect) { other.connect(false) }
  end

  # A number whose conversion runs script code, once.
  class Convertible
    def initialize(&action)
      @action = action
    end

    def run
      action = @action
      @action = nil
      action&.call
    end

    def to_f
      run
      0.5
    end

    def to_int
      run
      1
    end
    alias to_i to_int
    alias to_str inspect
  end

  def matrix_releasing(object, at:)
    Array.new(16) { |i| i == at ? Convertible.new { object.release } : i }
  end

  # Only the elements of the arrays of sixteen convert through script code (`to_f`). When that
  # code releases the receiver, the call raises instead of writing into the released object,
  # whichever element does it and in whichever array.
  def test_a_conversion_that_releases_the_receiver_raises
    identity = Array.new(16) { |i| (i % 5).zero? ? 1 : 0 }
    [0, 7, 15].each do |at|
      instance = @api.create_primitive_instance
      assert_released(:set_world_matrix) { instance.set_world_matrix(matrix_releasing(instance, at: at)) }
      primitive = @api.create_primitive
      assert_released(:set_correction_transforms) do
        primitive.set_correction_transforms(matrix_releasing(primitive, at: at), identity)
      end
      primitive = @api.create_primitive
      primitive.create_face.add_point(1, 2, 3)
      assert_released(:set_correction_transforms) do
        primitive.set_correction_transforms(identity, matrix_releasing(primitive, at: at))
      end
    end
  end

  # Scalars take Integers and Floats as they are: an object that would convert is refused before
  # any of its code runs.
  def test_scalar_arguments_run_no_script_code
    instance = @api.create_primitive_instance
    save = @api.get_save_data
    primitive = @api.create_primitive
    face = primitive.create_face
    calls = [
      ->(value) { instance.set_layer_color(value) }, -> (value) { instance.set_visibility(value) },
      -> (value) { save.set_focus_blur(value) }, -> (value) { face.add_point(1, value, 3) },
      -> (value) { face.add_index(value, 0, 0) }, -> (value) { @api.update_view_size(value, 1) },
      -> (value) { @api.update_view(value) }, -> (value) { @api.connect(value) }
    ]
    calls.each_with_index do |call, index|
      spy = Convertible.new { flunk "call #{index} ran the argument's conversion" }
      assert_raises(TypeError, ArgumentError) { call.call(spy) }
    end
    [instance, save, primitive].each(&:release)
  end

  def test_collected_wrappers_free_nothing_native
    primitive = @api.create_primitive
    face = primitive.create_face
    # Wrappers of faces and of the primitive go; the native objects stay the script's.
    200.times { primitive.create_face.add_point(1, 1, 1) }
    @api.create_material # never released: lives until the process ends
    GC.start(full_mark: true, immediate_sweep: true)
    face.add_point(1, 2, 3)
    primitive.release
    GC.start
    assert_raises(TypeError) { face.add_normal(0, 0, 1) }
  end
end
