# What the module's conversions put on the wire, seen by a recording server on the host's ports.
require_relative "helper"
require_relative "fake_server"
require "fileutils"

class WireTest < Minitest::Test
  NEW_MATERIAL = 4
  NEW_MESH = 5
  NEW_INSTANCE = 6
  UPDATE_VIEW = 11
  SUN_DIRECTION = 15
  DEFAULT_MATERIAL = 17

  def setup
    @server = FakeServer.new
    @api = GX.get_velm_rnd_api
  end

  def teardown
    @api.release
    @server.stop
  end

  def payload(type)
    @server.wait_for_types(type)
    @server.messages.reverse.find { |t, _| t == type }[1]
  end

  def test_connect_without_argument_is_binary_and_says_hello
    assert_equal true, @api.connect
    assert_equal true, @api.is_connected
    @server.wait_for { |server| server.lines.any? { |line| line.start_with?("hello") } }
    assert_includes @server.lines, "hello 1002 Glintview For Hexloft 2015"
    instance = @api.create_primitive_instance
    assert_equal true, @api.send_primitive_instance(instance)
    payload(NEW_INSTANCE)
    instance.release
    assert_equal true, @api.close
  end

  def test_connect_with_true_is_binary_too
    assert_equal true, @api.connect(true)
    instance = @api.create_primitive_instance
    assert_equal true, @api.send_primitive_instance(instance)
    payload(NEW_INSTANCE)
    instance.release
  end

  # Mesh and instance messages go only over a binary connection.
  def connect_in_text_mode(binary)
    assert_equal true, @api.connect(binary), binary.inspect
    instance = @api.create_primitive_instance
    @api.send_primitive_instance(instance)
    @api.update_view("marker")
    @server.wait_for { |server| server.messages.any? { |t, bytes| t == UPDATE_VIEW && bytes == "marker\0" } }
    instance.release
    refute(@server.messages.any? { |type, _| type == NEW_INSTANCE })
  end

  def test_connect_with_false_chooses_text_mode
    connect_in_text_mode(false)
  end

  def test_connect_with_zero_chooses_text_mode
    connect_in_text_mode(0)
  end

  def test_unsigned_minus_one_travels_as_all_ones
    @api.connect
    material = @api.create_material
    material.set_color(-1)
    material.set_alpha(2**32 - 1)
    material.set_id(-(2**31))
    @api.send_material(material)
    bytes = payload(NEW_MATERIAL)
    assert_equal [2**31, 4_294_967_295], bytes.unpack("V2")
    assert_equal 4_294_967_295, bytes[12, 4].unpack1("V")
    @api.update_default_material(-1, 5)
    assert_equal [4_294_967_295, 5], payload(DEFAULT_MATERIAL).unpack("V2")
    instance = @api.create_primitive_instance
    instance.set_layer_color(-1)
    @api.send_primitive_instance(instance)
    assert_equal 4_294_967_295, payload(NEW_INSTANCE)[16, 4].unpack1("V")
    [material, instance].each(&:release)
  end

  def test_floats_on_the_wire
    @api.connect
    @api.update_sun_direction(Float::INFINITY, 2, -0.25)
    assert_equal "inf 2 -0.25 \n\0", payload(SUN_DIRECTION)
  end

  def test_texts_are_copied_up_to_their_first_zero_byte
    @api.connect
    view = +"eye 1 2 3\0hidden"
    assert_equal true, @api.update_view(view)
    assert_equal "eye 1 2 3\0", payload(UPDATE_VIEW)
    assert_equal "eye 1 2 3\0hidden", view
  end

  def test_a_bad_second_array_leaves_the_primitive_unchanged
    @api.connect
    primitive = @api.create_primitive
    face = primitive.create_face
    face.add_point(1, 2, 3)
    face.add_point(4, 5, 6)
    face.add_point(7, 8, 9)
    face.add_index(0, 1, 2)
    doubled = [2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1]
    assert_raises(TypeError) { primitive.set_correction_transforms(doubled, Array.new(15, 0) + ["x"]) }
    assert_raises(ArgumentError) { primitive.set_correction_transforms(doubled, Array.new(3, 0)) }
    @api.send_primitive(primitive)
    bytes = payload(NEW_MESH)
    assert_includes bytes, [1, 2, 3].pack("e3")
    refute_includes bytes, [2, 4, 6].pack("e3")
    primitive.release
  end
end
