# The stand-in's OBJ reader and its pass watcher, on small fixtures and on the packaged models.
require "minitest/autorun"
require "fileutils"
require "tmpdir"
require_relative "../obj_model"
require_relative "../pass_watch"

class ObjModelTest < Minitest::Test
  def parse(text, folder = ".")
    ObjModel.parse(text.b, folder)
  end

  def test_polygons_become_triangles_and_negative_indices_count_back
    model = parse(<<~OBJ)
      v 0 0 0
      v 1 0 0
      v 1 1 0
      v 0 1 0
      v -1 0.5 0
      f 1 2 3 4 5
      f -5 -4 -3
    OBJ
    face = model.meshes.first.faces.first
    assert_equal 5, face.positions.size
    assert_equal 4, model.triangle_count
    assert_equal [0, 1, 2], face.triangles.last
    assert_equal (0..4).to_a, face.triangles.first(3).flatten.uniq.sort
  end

  # An L-shaped floor: fanned from its first corner, one triangle would cover the notch.
  def test_a_concave_polygon_keeps_its_shape
    model = parse("v 0 0 0\nv 2 0 0\nv 2 0 1\nv 1 0 1\nv 1 0 2\nv 0 0 2\nf 6 5 4 3 2 1\n")
    face = model.meshes.first.faces.first
    areas = face.triangles.map do |a, b, c|
      points = face.positions.values_at(a, b, c)
      Triangulate.cross(Triangulate.sub(points[1], points[0]), Triangulate.sub(points[2], points[0]))[2] / 2
    end
    assert_equal 4, areas.size
    assert(areas.all?(&:positive?), areas.inspect) # all face up, as the polygon does
    assert_in_delta 3.0, areas.sum, 1e-9
  end

  def test_axes_turn_from_y_up_to_z_up
    model = parse("v 1 2 3\nv 4 5 6\nv 7 8 10\nvn 0 1 0\nf 1//1 2//1 3//1\n")
    face = model.meshes.first.faces.first
    assert_equal [1.0, -3.0, 2.0], face.positions.first
    assert_equal [0.0, -0.0, 1.0], face.normals.first
  end

  def test_missing_normals_are_computed_from_the_polygons
    # A floor quad facing +y in the file: up (+z) once turned.
    model = parse("v 0 0 0\nv 0 0 1\nv 1 0 1\nv 1 0 0\nf 1 2 3 4\n")
    model.meshes.first.faces.first.normals.each do |normal|
      assert_in_delta 0.0, normal[0]
      assert_in_delta 0.0, normal[1]
      assert_in_delta 1.0, normal[2]
    end
  end

  # A floor and a wall meeting at a right angle along the edge of vertices 1 and 2; in z-up the
  # floor faces +z and the wall -y. Smoothing groups decide whether the edge is rounded.
  EDGE = "v 0 0 0\nv 1 0 0\nv 1 0 1\nv 0 0 1\nv 1 1 0\nv 0 1 0\n"
  FLOOR = "f 1 4 3 2\n"
  WALL = "f 1 2 5 6\n"
  S = Math.sqrt(0.5)
  FLAT = [[0.0, -1.0, 0.0], [0.0, 0.0, 1.0]].freeze
  ROUND = [[0.0, -S, S]].freeze
  # The normals at the corner at the origin.
  SMOOTHING = [
    ["no groups", FLOOR + WALL, FLAT],
    ["one group", "s 1\n#{FLOOR}#{WALL}", ROUND],
    ["two groups", "s 1\n#{FLOOR}s 2\n#{WALL}", FLAT],
    ["a group and off", "s 1\n#{FLOOR}s off\n#{WALL}", FLAT],
    ["group 0 is off", "s 0\n#{FLOOR}#{WALL}", FLAT],
    ["a group across materials", "s 4\nusemtl a\n#{FLOOR}usemtl b\n#{WALL}", ROUND * 2]
  ].freeze

  def test_smoothing_groups_decide_which_normals_are_shared
    SMOOTHING.each do |what, faces, expected|
      model = parse(EDGE + faces)
      normals = model.meshes.first.faces.flat_map do |face|
        face.positions.zip(face.normals).select { |position, _| position.all?(&:zero?) }.map(&:last)
      end
      normals = normals.map { |normal| normal.map { |c| c.round(9) + 0.0 } }.sort
      assert_equal expected.map { |normal| normal.map { |c| c.round(9) + 0.0 } }, normals, what
    end
  end

  def test_normals_in_the_file_win
    model = parse("#{EDGE}vn 0 1 0\ns 1\nf 1//1 4//1 3//1 2//1\nf 1 2 5 6\n")
    normals = model.meshes.first.faces.first.normals
    assert_equal [0.0, -0.0, 1.0], normals.first
    # The wall's corners without a normal: the group holds the wall alone.
    assert_equal [0.0, -1.0, 0.0], normals.last.map { |c| c.round(9) + 0.0 }
  end

  def test_corners_with_different_attributes_become_different_points
    model = parse("v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 1\nf 1/1 2/1 3/1\nf 1/2 2/1 3/1\n")
    face = model.meshes.first.faces.first
    assert_equal 4, face.positions.size
    assert_equal [1.0, 1.0, 0.0], face.uvqs[3]
  end

  def test_a_face_per_group_and_material_with_colours_from_kd
    Dir.mktmpdir do |dir|
      File.write(File.join(dir, "colours.mtl"), "newmtl red\nKd 1 0 0\nnewmtl plain\nKa 1 1 1\n")
      model = parse(<<~OBJ, dir)
        mtllib colours.mtl
        v 0 0 0
        v 1 0 0
        v 0 1 0
        g body
        usemtl red
        f 1 2 3
        g arm
        usemtl plain
        f 1 2 3
        g body
        usemtl red
        f 3 2 1
        usemtl missing
        f 1 3 2
      OBJ
      faces = model.meshes.first.faces
      assert_equal [%w[body red], %w[arm plain], %w[body missing]], faces.map { |f| [f.group, f.material] }
      assert_equal 2, faces.first.triangles.size
      assert_equal [1.0, 0.0, 0.0], model.materials["red"].color
      assert_equal ObjModel::DEFAULT_COLOR, model.materials["plain"].color
      assert_equal ObjModel::DEFAULT_COLOR, model.materials["missing"].color
      assert_equal 1, model.warnings.size
      assert(model.materials.values.none?(&:texture))
    end
  end

  PNG_MARK = "\x89PNG\r\n\x1A\n".b
  JPEG_MARK = "\xFF\xD8\xFF\xE0".b

  # map_Kd: the file beside the MTL, with either kind of slash, after its options.
  def test_textures_count_from_the_material_library
    Dir.mktmpdir do |dir|
      Dir.mkdir(File.join(dir, "maps"))
      Dir.mkdir(File.join(dir, "lib"))
      %w[wood.jpg stone.jpg].each { |name| File.binwrite(File.join(dir, "maps", name), JPEG_MARK + name) }
      ["skin.png", "with blank.png", "two  blanks\tand a tab.png"].each do |name|
        File.binwrite(File.join(dir, "maps", name), PNG_MARK + name)
      end
      File.write(File.join(dir, "lib", "m.mtl"), <<~MTL)
        newmtl wood
        Kd 0.5 0.4 0.3
        map_Kd ..\\maps\\wood.jpg
        newmtl skin
        map_Kd -s 2 4 1 -clamp on ../maps/skin.png
        newmtl blank
        map_Kd -o 0.5 ../maps/with blank.png
        newmtl blanks
        map_Kd  -s 3 ../maps/two  blanks\tand a tab.png\t
        newmtl stone
        map_Kd #{File.join(dir, 'maps', 'stone.jpg')}
        newmtl gone
        Kd 1 0 0
        map_Kd .\\gone.jpg
      MTL
      model = parse("mtllib lib/m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", dir)
      maps = File.join(dir, "maps")
      assert_equal({ "wood" => ["#{maps}/wood.jpg", [1.0, 1.0]], "skin" => ["#{maps}/skin.png", [2.0, 4.0]],
                     "blank" => ["#{maps}/with blank.png", [1.0, 1.0]],
                     "blanks" => ["#{maps}/two  blanks\tand a tab.png", [3.0, 1.0]], "stone" => ["#{maps}/stone.jpg", [1.0, 1.0]],
                     "gone" => [nil, [1.0, 1.0]] },
                   model.materials.transform_values { |m| [m.texture, m.scale] })
      assert_equal [0.5, 0.4, 0.3], model.materials["wood"].color
      assert_equal [1.0, 0.0, 0.0], model.materials["gone"].color
      assert_equal ["texture ../maps/skin.png of material \"skin\" has -clamp on, which the render server does not take; " \
                    "the texture repeats beyond its edges",
                    "texture .\\gone.jpg of material \"gone\" cannot be read (nor a file of its name beside the material " \
                    "library or in its folders); the material is drawn in its colour"],
                   model.warnings
    end
  end

  TRIANGLE = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\n"

  # The model of one triangle on the material library `mtl`, written into `dir` with `files`.
  def with_library(mtl, files = {}, faces: "usemtl m\nf 1/1 2/2 3/3\n")
    Dir.mktmpdir do |dir|
      files.each do |name, bytes|
        FileUtils.mkdir_p(File.dirname(File.join(dir, name)))
        File.binwrite(File.join(dir, name), bytes)
      end
      File.write(File.join(dir, "m.mtl"), mtl)
      yield parse("mtllib m.mtl\n#{TRIANGLE}#{faces}", dir), dir
    end
  end

  # Exporters write the keywords in any case.
  def test_material_keywords_count_in_any_case
    [%w[newmtl Kd map_Kd d], %w[newmtl kd map_kd d], %w[NEWMTL KD MAP_KD D], %w[NewMtl Kd Map_Kd D]].each do |words|
      newmtl, kd, map, d = words
      with_library("#{newmtl} m\n#{kd} 1 0.5 0\n#{map} t.png\n#{d} 0.5\n", { "t.png" => PNG_MARK }) do |model, dir|
        assert_equal [[1.0, 0.5, 0.0], File.join(dir, "t.png"), 0.5], model.materials["m"].to_a.values_at(0, 1, 3),
                     words.inspect
        assert_empty model.warnings, words.inspect
      end
    end
  end

  # Models copied from other machines name their textures by paths that are not there: the file's
  # name is found beside the library, then in its folders (the nearest first), then in any case (as
  # Windows tools write it), a name of the same case first.
  def test_textures_named_by_another_machines_paths_are_found_by_their_name
    files = { "wood.jpg" => JPEG_MARK, "maps/deep/stone.png" => PNG_MARK, "maps/stone.png" => PNG_MARK,
              "maps/deep/leaf.png" => PNG_MARK, "maps/Bark.PNG" => PNG_MARK, "maps/deep/bark.png" => PNG_MARK,
              "maps/deep/Moss.png" => PNG_MARK }
    cases = { "C:\\Users\\x\\tex\\wood.jpg" => "wood.jpg", "..\\tex\\stone.png" => "maps/stone.png",
              "/home/other/models/textures/leaf.png" => "maps/deep/leaf.png", "D:/tex/wood.jpg" => "wood.jpg",
              "C:\\tex\\Wood.JPG" => "wood.jpg", "bark.png" => "maps/deep/bark.png", "BARK.png" => "maps/Bark.PNG",
              "textures\\MOSS.PNG" => "maps/deep/Moss.png" }
    mtl = cases.keys.each_with_index.map { |file, i| "newmtl m#{i}\nmap_Kd #{file}\n" }.join
    with_library("#{mtl}newmtl lost\nmap_Kd C:\\Users\\x\\lost.png\n", files, faces: "f 1 2 3\n") do |model, dir|
      cases.values.each_with_index do |found, i|
        assert_equal File.expand_path(File.join(dir, found)), model.materials["m#{i}"].texture, cases.keys[i]
      end
      assert_nil model.materials["lost"].texture
      assert_equal ["texture C:\\Users\\x\\lost.png of material \"lost\" cannot be read (nor a file of its name beside " \
                    "the material library or in its folders); the material is drawn in its colour"], model.warnings
    end
  end

  # d is the opacity and Tr its complement; where both are given, d stands.
  OPACITIES = [["", 1.0], ["d 0.5", 0.5], ["Tr 0.25", 0.75], ["d 0.4\nTr 0.9", 0.4], ["Tr 0.9\nd 0.4", 0.4],
               ["d 1.5", 1.0], ["Tr -1", 1.0], ["d 0", 0.0], ["d", 1.0], ["d -halo 0.3", 0.3]].freeze

  def test_dissolve_and_transparency_give_the_opacity
    OPACITIES.each do |lines, opacity|
      with_library("newmtl m\n#{lines}\n") do |model, _|
        assert_equal opacity, model.materials["m"].opacity, lines.inspect
        halo = lines.include?("-halo") ? ["material \"m\" has d -halo, which the render server does not take; it is " \
                                          "drawn with opacity 0.3 throughout"] : []
        assert_equal halo, model.warnings, lines.inspect
      end
    end
  end

  # The texture is looked up at uv * scale + offset; the host carries the scale and the server
  # multiplies the coordinates sent by it, so these move by offset / scale.
  def test_a_texture_offset_moves_the_texture_coordinates
    mtl = "newmtl m\nmap_Kd -s 2 4 -o 0.5 1 t.png\nnewmtl plain\nmap_Kd t.png\nnewmtl one\nmap_Kd -o 0.5 t.png\n" \
          "newmtl gone\nmap_Kd -o 0.5 0.5 gone.png\n"
    faces = "usemtl m\nf 1/1 2/2 3/3\nusemtl plain\nf 1/1 2/2 3/3\nusemtl one\nf 1/1 2/2 3/3\nusemtl gone\nf 1/1 2/2 3/3\n" \
            "usemtl m\nf 1 2 3\n"
    with_library(mtl, { "t.png" => PNG_MARK }, faces: faces) do |model, _|
      uvqs = model.meshes.first.faces.to_h { |face| [face.material, face.uvqs] }
      assert_equal [[0.25, 0.25, 0.0], [1.25, 0.25, 0.0], [0.25, 1.25, 0.0]] + [[0.25, 0.25, 0.0]] * 3, uvqs["m"]
      assert_equal [[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [0.0, 1.0, 0.0]], uvqs["plain"]
      assert_equal [[0.5, 0.0, 0.0], [1.5, 0.0, 0.0], [0.5, 1.0, 0.0]], uvqs["one"]
      assert_equal [[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [0.0, 1.0, 0.0]], uvqs["gone"] # no texture to move
      assert_equal [[2.0, 4.0], [0.5, 1.0]], model.materials["m"].to_a.values_at(2, 4)
    end
  end

  # Textures the render server cannot read (it reads PNG, JPEG, TIFF, BMP and OpenEXR, whatever the
  # file's name) still go out, as from a host, but the terminal says why they will not show.
  def test_a_texture_of_a_kind_the_server_does_not_read_warns
    Dir.mktmpdir do |dir|
      files = { "duck.tga" => "\x00\x00\x02\x00\x00\x00\x00\x00".b, "notes.png" => "not a picture", "empty.jpg" => "",
                "photo.jpg" => JPEG_MARK, "logo.png" => PNG_MARK, "scan.tif" => "MM\x00*".b, "old.bmp" => "BM".b,
                "sky.exr" => "v/1\x01".b, "png named.jpg" => PNG_MARK }
      files.each { |name, bytes| File.binwrite(File.join(dir, name), bytes) }
      File.write(File.join(dir, "m.mtl"), files.keys.map { |name| "newmtl #{name}\nmap_Kd #{name}\n" }.join)
      model = parse("mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", dir)
      assert_equal(files.keys.to_h { |name| [name, File.join(dir, name)] }, model.materials.transform_values(&:texture))
      assert_equal(%w[duck.tga notes.png empty.jpg].map do |name|
        "texture #{name} of material \"#{name}\" is not a PNG, JPEG, TIFF, BMP or OpenEXR picture, which the render " \
          "server reads; the material is drawn in its colour"
      end, model.warnings)
    end
  end

  def test_objects_become_meshes
    model = parse("v 0 0 0\nv 1 0 0\nv 0 1 0\no a\nf 1 2 3\no b\nf 1 2 3\nf 1 3 2\no empty\n")
    assert_equal %w[a b], model.meshes.map(&:name)
    assert_equal [1, 2], model.meshes.map { |mesh| mesh.faces.first.triangles.size }
  end

  def test_numbers_read_like_strtod
    model = parse("v 2. +3.0 -1e2\nv 1E2 2.e1 3.1+e2\nv .5 0 0\nf 1 2 3\n")
    assert_equal [[2.0, 100.0, 3.0], [100.0, -3.1, 20.0], [0.5, -0.0, 0.0]], model.meshes.first.faces.first.positions
  end

  ERRORS = [
    ["v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n", "line 4: vertex index 4 is out of range (1 to 3)"],
    ["v 0 0 0\nv 1 0 0\nv 0 1 0\nf 0 1 2\n", "line 4: vertex index 0 is out of range (1 to 3)"],
    ["v 0 0 0\nv 1 0 0\nv 0 1 0\nf -4 1 2\n", "line 4: vertex index -4 is out of range (1 to 3)"],
    ["v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1/1 2/1 3/1\n", "line 4: texture coordinate index 1 is out of range (1 to 0)"],
    ["v 0 0 0\nv 1 0 0\nf 1 2\n", "line 3: a face needs at least three vertices"],
    ["v 0 0 0\nf\n", "line 2: a face needs at least three vertices"],
    ["v 0 zero 0\n", "line 1: \"zero\" is not a number"],
    ["v 0 0\n", "line 1: \"v\" needs 3 numbers"],
    ["v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 x 3\n", "line 4: bad vertex index \"x\""],
    ["", "the model has no faces"],
    ["v 0 0 0\nv 1 1 1\nl 1 2\np 1\n", "the model has no faces"]
  ].freeze

  def test_faults_name_their_line
    ERRORS.each do |text, message|
      error = assert_raises(ObjModel::Error, text.inspect) { parse(text) }
      assert_equal message, error.message
    end
  end

  def test_unreadable_files
    Dir.mktmpdir do |dir|
      assert_match(/\Acannot read #{Regexp.escape(dir)}\/none.obj: No such file or directory\z/,
                   assert_raises(ObjModel::Error) { ObjModel.load(File.join(dir, "none.obj")) }.message)
      assert_match(/\Acannot read #{Regexp.escape(dir)}: Is a directory\z/,
                   assert_raises(ObjModel::Error) { ObjModel.load(dir) }.message)
    end
  end

  def test_utf16_files_are_read
    Dir.mktmpdir do |dir|
      path = File.join(dir, "wide.obj")
      File.binwrite(path, "\xFE\xFF".b + "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n".encode(Encoding::UTF_16BE).b)
      assert_equal 1, ObjModel.load(path).triangle_count
    end
  end

  # Editors on Windows start UTF-8 files with a byte-order mark: it is no part of the first line.
  def test_a_utf8_mark_leaves_the_first_line_whole
    bom = "\xEF\xBB\xBF".b
    Dir.mktmpdir do |dir|
      File.binwrite(File.join(dir, "tex.png"), PNG_MARK)
      File.binwrite(File.join(dir, "m.mtl"), bom + "newmtl first\nKd 1 0 0\nmap_Kd tex.png\n")
      File.binwrite(File.join(dir, "m.obj"), bom + "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl first\nf 1 2 3\n")
      File.binwrite(File.join(dir, "v.obj"), bom + "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n")
      model = ObjModel.load(File.join(dir, "m.obj"))
      assert_empty model.warnings
      assert_equal [[1.0, 0.0, 0.0], File.join(dir, "tex.png")], model.materials["first"].to_a.first(2)
      assert_equal [[0.0, -0.0, 0.0], [1.0, -0.0, 0.0], [0.0, -0.0, 1.0]],
                   ObjModel.load(File.join(dir, "v.obj")).meshes.first.faces.first.positions
    end
  end

  MODELS = "/usr/share/assimp/models"

  def test_packaged_models
    skip "assimp-testmodels is not installed" unless Dir.exist?(MODELS)
    spider = ObjModel.load("#{MODELS}/OBJ/spider.obj")
    assert_equal 1, spider.meshes.size
    assert_equal 19, spider.meshes.first.faces.size
    assert_equal 1368, spider.triangle_count
    assert_equal [0.827451, 0.792157, 0.772549], spider.materials["Skin"].color
    assert_equal "#{MODELS}/OBJ/wal67ar_small.jpg", spider.materials["Skin"].texture
    assert_equal 5, spider.materials.values.count(&:texture)
    assert_empty spider.warnings
    # A thin ring drawn as one polygon cut open along an edge: its triangles cover the ring alone.
    ring = ObjModel.load("#{MODELS}/OBJ/concave_polygon.obj").meshes.first.faces.first
    assert_equal 64, ring.triangles.size
    areas = ring.triangles.map do |a, b, c|
      points = ring.positions.values_at(a, b, c)
      Triangulate.cross(Triangulate.sub(points[1], points[0]), Triangulate.sub(points[2], points[0]))[0] / 2
    end
    assert(areas.all? { |area| area >= 0 })
    assert_in_delta 0.2454966872, areas.sum, 1e-9
    assert_equal 3732, ObjModel.load("#{MODELS}/OBJ/WusonOBJ.obj").triangle_count
    %w[empty.obj malformed.obj malformed2.obj].each do |name|
      assert_raises(ObjModel::Error, name) { ObjModel.load("#{MODELS}/invalid/#{name}") }
    end
  end
end

# Ear clipping on flat shapes (x, y; z 0): every triangle turns as the polygon does, and together
# they cover exactly its area.
class TriangulateTest < Minitest::Test
  STAR = (0...10).map { |i| r = i.even? ? 2.0 : 0.8; [r * Math.cos(i * Math::PI / 5), r * Math.sin(i * Math::PI / 5)] }
  SHAPES = {
    "square" => [[0, 0], [1, 0], [1, 1], [0, 1]],
    "dart" => [[0, 0], [2, 1], [0, 2], [0.5, 1]],
    "U" => [[0, 0], [3, 0], [3, 3], [2, 3], [2, 1], [1, 1], [1, 3], [0, 3]],
    "star" => STAR,
    "clockwise L" => [[0, 0], [0, 2], [1, 2], [1, 1], [2, 1], [2, 0]],
    "points on an edge" => [[0, 0], [1, 0], [2, 0], [2, 1], [1, 1], [0, 1]],
    # A square ring cut open along one edge, walked out, around the hole and back.
    "ring with a cut" => [[0, 0], [4, 0], [4, 4], [0, 4], [0, 3], [1, 3], [1, 1], [3, 1], [3, 3], [1, 3], [0, 3]]
  }.freeze

  def signed_area(points) = Triangulate.newell(points.map { |x, y| [x, y, 0.0] })[2] / 2

  def test_shapes_keep_their_area_and_turn
    SHAPES.each do |name, shape|
      points = shape.map { |x, y| [x.to_f, y.to_f, 0.0] }
      triangles = Triangulate.polygon(points)
      assert_equal shape.size - 2, triangles.size, name
      area = signed_area(shape)
      areas = triangles.map { |corners| signed_area(corners.map { |i| shape[i] }) }
      assert(areas.all? { |a| a * area >= -1e-12 }, "#{name}: #{areas.inspect}")
      assert_in_delta area, areas.sum, 1e-9, name
    end
  end

  # Quads take a short way through the ear clipper: the same triangles for quads convex, concave,
  # bent, crossed, with corners on one line or on one another (corners on a coarse grid give those),
  # and for quads of any numbers.
  def test_quads_are_cut_as_the_ear_clipper_cuts_them
    random = Random.new(72)
    grid = Array.new(3000) { Array.new(4) { Array.new(3) { random.rand(-1..1) * 0.5 } } }
    loose = Array.new(3000) { Array.new(4) { Array.new(3) { random.rand(-1.0..1.0) } } }
    flat = Array.new(1000) { Array.new(4) { [random.rand(-1.0..1.0), random.rand(-1.0..1.0), 0.0] } }
    cut = 0
    (grid + loose + flat).each do |quad|
      plane = Triangulate.plane(quad)
      next unless plane
      cut += 1
      assert_equal Triangulate::EarClipper.new(*plane).triangles, Triangulate.polygon(quad), quad.inspect
    end
    assert_operator cut, :>, 5000
  end

  # Tilted out of every axis plane, and a polygon with no area at all: still triangles, and an end.
  def test_tilted_and_degenerate_polygons
    tilted = SHAPES["U"].map { |x, y| [x, 0.3 * y + 0.1 * x, 0.9 * y - 0.2 * x] }
    normal = Triangulate.newell(tilted)
    triangles = Triangulate.polygon(tilted)
    assert_equal 6, triangles.size
    total = triangles.sum do |a, b, c|
      n = Triangulate.cross(Triangulate.sub(tilted[b], tilted[a]), Triangulate.sub(tilted[c], tilted[a]))
      assert_operator n.zip(normal).sum { |x, y| x * y }, :>=, -1e-9
      Math.sqrt(n.sum { |x| x * x }) / 2
    end
    assert_in_delta Math.sqrt(normal.sum { |x| x * x }) / 2, total, 1e-9
    assert_equal 3, Triangulate.polygon([[0, 0, 0], [1, 1, 1], [2, 2, 2], [3, 3, 3], [4, 4, 4]]).size
  end
end

class PassWatchTest < Minitest::Test
  def test_counts_full_passes_only
    log = "Waiting for Hexloft RPC\nFractional pass 1: 2.00 ms\nPass 1: 3.00 ms\nPass 2: 3.10 ms (frame 4.0 ms)\n"
    assert_equal 2, PassWatch.passes_finished(log)
    assert_equal 0, PassWatch.passes_finished("Fractional pass 3: 1 ms\nPasses: 5\n")
    assert_equal 7, PassWatch.passes_finished("pass 7 done\n", /pass (\d+) done/)
  end

  def test_follower_reads_what_was_added_and_waits_for_whole_lines
    Dir.mktmpdir do |dir|
      path = File.join(dir, "server.log")
      follower = PassWatch::LogFollower.new(path)
      assert_equal 0, follower.passes
      File.write(path, "Pass 1: 1 ms\nPass 1")
      assert_equal 1, follower.passes
      File.write(path, "2: 1 ms\n", mode: "a")
      assert_equal 12, follower.passes
      File.write(path, "Pass 3: 1 ms\n", mode: "a")
      assert_equal 12, follower.passes
    end
  end
end
