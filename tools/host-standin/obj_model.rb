# A Wavefront OBJ reader for the host stand-in: what a modelling application would hold in memory
# before it syncs a scene. Polygons are cut into triangles by ear clipping (concave ones keep their
# shape), negative indices count back from the latest element, and where the file gives no normals
# each polygon gets its own, smoothed only across the polygons its smoothing group ("s") joins.
# Materials take their colour from the MTL's Kd, their opacity from d (or Tr) and their texture from
# map_Kd, whatever the keywords' case. The model is turned from OBJ's y-up into the host's z-up.
#
# Every fault in the file raises ObjModel::Error with a one-line message naming the line.

require_relative "triangulate"

module ObjModel
  class Error < StandardError; end

  DEFAULT_COLOR = [0.7, 0.7, 0.7].freeze

  # A material of the MTL: its colour, its opacity (1 opaque), and its texture file (resolved against
  # the MTL's folder, nil for none or one that cannot be read) with the scale and the offset of its
  # coordinates (map_Kd's -s and -o: the texture is looked up at uv * scale + offset).
  Material = Struct.new(:color, :texture, :scale, :opacity, :offset) do
    def self.plain(color = DEFAULT_COLOR) = new(color, nil, [1.0, 1.0], 1.0, [0.0, 0.0])

    # What the texture coordinates sent move by: the host carries the scale, by which the server
    # multiplies them, and no offset.
    def uv_shift
      return nil unless texture && offset.any?(&:nonzero?)
      [offset[0] / scale[0], offset[1] / scale[1]]
    end
  end

  # One face of a mesh: the triangles of one group with one material. Corners are deduplicated
  # into points, each with a position, a normal and a texture coordinate (u, v, q). They are kept
  # in flat lists, three numbers a point (and three point numbers a triangle), as the host sends
  # them; `positions` and the like give them as triples.
  Face = Struct.new(:group, :material, :position_values, :normal_values, :uvq_values, :index_values) do
    def positions = position_values.each_slice(3).to_a
    def normals = normal_values.each_slice(3).to_a
    def uvqs = uvq_values.each_slice(3).to_a
    def triangles = index_values.each_slice(3).to_a
    def triangle_count = index_values.size / 3
  end
  Mesh = Struct.new(:name, :faces)
  Model = Struct.new(:meshes, :materials, :warnings) do
    def triangle_count
      meshes.sum { |mesh| mesh.faces.sum(&:triangle_count) }
    end

    # [min, max] corners over every point.
    def bounds
      values = meshes.flat_map { |mesh| mesh.faces.map(&:position_values) }
      [0, 1, 2].map do |axis|
        values.flat_map { |list| (axis...list.size).step(3).map { |at| list[at] } }.minmax
      end.transpose
    end
  end

  module_function

  def load(path)
    text = read_text(path)
    parse(text, File.dirname(path))
  end

  def read_text(path)
    decode(File.binread(path))
  rescue SystemCallError => e
    raise Error, "cannot read #{path}: #{e.message.sub(/ @ .*/, '')}"
  rescue EncodingError
    raise Error, "#{path} is not readable text"
  end

  # A file's text as bytes, whatever mark of its encoding an editor put first: UTF-16 is turned
  # into UTF-8, and UTF-8's own mark goes (left in place, it joined the first line's keyword, so
  # that line was lost: a first vertex, which put every index out by one, or the first material).
  def decode(bytes)
    if bytes.start_with?("\xFE\xFF".b)
      bytes = bytes[2..].force_encoding(Encoding::UTF_16BE).encode(Encoding::UTF_8)
    elsif bytes.start_with?("\xFF\xFE".b)
      bytes = bytes[2..].force_encoding(Encoding::UTF_16LE).encode(Encoding::UTF_8)
    elsif bytes.start_with?("\xEF\xBB\xBF".b)
      bytes = bytes[3..]
    end
    bytes.force_encoding(Encoding::BINARY)
  end

  # Positions, texture coordinates and normals are kept three numbers a row in flat lists, and the
  # polygons' corners three indices a corner: a model of a million polygons held arrays of arrays by
  # the million, which took most of a gigabyte and much of the reading's time in the collector.
  def parse(text, folder = ".")
    positions = []
    texcoords = []
    normals = []
    materials = {}
    warnings = []
    builder = Builder.new
    text.each_line.with_index(1) do |raw, number|
      line = (raw.include?("#") ? raw.sub(/#.*/, "") : raw).strip
      next if line.empty?
      keyword, *args = line.split
      case keyword
      when "v" then positions.concat(numbers(args, 3, number, "v").first(3))
      when "vt"
        uvq = numbers(args, 1, number, "vt")
        texcoords.push(uvq[0], uvq[1] || 0.0, uvq[2] || 0.0)
      when "vn" then normals.concat(numbers(args, 3, number, "vn").first(3))
      when "f"
        raise Error, "line #{number}: a face needs at least three vertices" if args.size < 3
        corners = builder.corners
        args.each do |token|
          refs = token.split("/", -1)
          raise Error, "line #{number}: bad face vertex \"#{token}\"" if refs.empty? || refs.size > 3 || refs[0].empty?
          corners.push(resolve(refs[0], positions.size / 3, number, "vertex"),
                       refs[1].to_s.empty? ? nil : resolve(refs[1], texcoords.size / 3, number, "texture coordinate"),
                       refs[2].to_s.empty? ? nil : resolve(refs[2], normals.size / 3, number, "normal"))
        end
        builder.end_polygon
      when "o" then builder.start_mesh(args.join(" "))
      when "g" then builder.group = args.empty? ? "default" : args.join(" ")
      when "s" then builder.smoothing = smoothing_group(args.first)
      when "usemtl" then builder.material = args.join(" ")
      when "mtllib" then read_materials(args.join(" "), folder, materials, warnings)
      end
    end
    meshes = builder.meshes(positions, texcoords, normals, materials.transform_values(&:uv_shift).compact)
    raise Error, "the model has no faces" if meshes.empty?
    used = meshes.flat_map { |mesh| mesh.faces.map(&:material) }.compact.uniq
    (used - materials.keys).each do |name|
      warnings << "material \"#{name}\" is not defined; it is drawn grey"
      materials[name] = Material.plain
    end
    Model.new(meshes, materials, warnings)
  end

  # Most numbers are plain ones that Float reads as strtod does; Float would also take what strtod
  # reads only in part ("1_0", "0x10"), which goes the longer way.
  def numbers(args, count, number, keyword)
    raise Error, "line #{number}: \"#{keyword}\" needs #{count} numbers" if args.size < count
    args.map do |arg|
      (arg.count("_xX").zero? && Float(arg, exception: false)) || number_prefix(arg) ||
        raise(Error, "line #{number}: \"#{arg}\" is not a number")
    end
  end

  # Like strtod: the longest number at the start ("2." and "3.1+e2" read as 2.0 and 3.1).
  NUMBER = /\A[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?/

  def number_prefix(text)
    match = NUMBER.match(text)
    match && match[0].sub(/\.(?=[eE]|\z)/, ".0").to_f
  end

  # "s off" and "s 0" end smoothing; any other name is a group of its own.
  def smoothing_group(name)
    name.nil? || name == "off" || name == "0" ? nil : name
  end

  # OBJ counts from 1; negative indices count back from the latest element.
  def resolve(text, count, number, what)
    index = Integer(text, 10)
    resolved = index.negative? ? count + index : index - 1
    unless index != 0 && resolved >= 0 && resolved < count
      raise Error, "line #{number}: #{what} index #{index} is out of range (1 to #{count})"
    end
    resolved
  rescue ArgumentError
    raise Error, "line #{number}: bad #{what} index \"#{text}\""
  end

  # Paths in MTL files come from any system: a backslash separates folders as a slash does.
  def local_path(name, folder)
    name = name.tr("\\", "/")
    File.expand_path(name.start_with?("/") ? name : File.join(folder, name))
  end

  # A missing library is no fault of the geometry: its materials are drawn grey. Keywords count in
  # any case (exporters write map_kd, MAP_KD and Map_Kd).
  def read_materials(name, folder, materials, warnings)
    path = local_path(name, folder)
    unless File.file?(path)
      warnings << "material library #{name} not found"
      return
    end
    current = nil
    dissolved = {}
    textures = TextureFinder.new(File.dirname(path))
    decode(File.binread(path)).each_line do |raw|
      line = raw.sub(/#.*/, "").strip
      keyword, *args = line.split(/\s+/)
      next unless keyword
      case keyword.downcase
      when "newmtl"
        current = args.join(" ")
        materials[current] = Material.plain
      when "kd"
        next unless current
        color = args.first(3).map { |arg| number_prefix(arg) }
        materials[current].color = color.map { |c| c.clamp(0.0, 1.0) } if color.size == 3 && color.all?
      when "d", "tr"
        next unless current
        dissolve(keyword.downcase, args, current, materials[current], dissolved, warnings)
      when "map_kd"
        next unless current
        texture_map(line.sub(/\A\S+/, "").lstrip, textures, current, materials[current], warnings)
      end
    end
  end

  # d is the opacity, Tr its complement (1 - d); where a material has both, d stands. "d -halo f"
  # makes the edges seen edge-on fade as well, which the host cannot carry: the material is sent
  # with the opacity f.
  def dissolve(keyword, args, name, material, dissolved, warnings)
    halo = args.first == "-halo" && keyword == "d"
    args = args.drop(1) if halo
    value = args.first && number_prefix(args.first)
    return unless value
    return if keyword == "tr" && dissolved[name]
    if halo
      warnings << "material \"#{name}\" has d -halo, which the render server does not take; " \
                  "it is drawn with opacity #{value.clamp(0.0, 1.0)} throughout"
    end
    dissolved[name] = true if keyword == "d"
    material.opacity = (keyword == "d" ? value : 1.0 - value).clamp(0.0, 1.0)
  end

  # map_Kd's options before the file's name: those with up to N numbers ("-s u [v [w]]"), and those
  # with one word ("-clamp on").
  NUMBER_OPTIONS = { "-bm" => 1, "-boost" => 1, "-mm" => 2, "-o" => 3, "-s" => 3, "-t" => 3, "-texres" => 1 }.freeze
  WORD_OPTIONS = %w[-blendu -blendv -cc -clamp -imfchan].freeze
  WHOLE_NUMBER = /#{NUMBER}\z/

  # The file's name is the rest of the line after the options, blanks and all, as they stand in the
  # file (two blanks in a row are two). A texture that cannot be read leaves the material its colour.
  def texture_map(text, textures, name, material, warnings)
    words = text.to_enum(:scan, /\S+/).map { Regexp.last_match }
    args = words.map { |word| word[0] }
    scale = [1.0, 1.0]
    offset = [0.0, 0.0]
    clamp = false
    loop do
      if (count = NUMBER_OPTIONS[args.first])
        option = args.shift
        values = []
        values << number_prefix(args.shift) while values.size < count && args.size > 1 && WHOLE_NUMBER.match?(args.first)
        scale = values.first(2) + scale.drop(values.first(2).size) if option == "-s"
        offset = values.first(2) + offset.drop(values.first(2).size) if option == "-o"
      elsif WORD_OPTIONS.include?(args.first) && args.size > 2
        option, value = args.shift(2)
        clamp = value.casecmp?("on") if option == "-clamp"
      else
        break
      end
    end
    return if args.empty?
    file = text[words[-args.size].begin(0)..]
    path = textures.find(file)
    unless path
      warnings << "texture #{file} of material \"#{name}\" cannot be read (nor a file of its name beside the " \
                  "material library or in its folders); the material is drawn in its colour"
      return
    end
    # Sent all the same, as a host sends what it holds; but the terminal says why the texture will
    # not show (a TGA, say, which the server's log alone named before).
    unless picture?(path)
      warnings << "texture #{file} of material \"#{name}\" is not a PNG, JPEG, TIFF, BMP or OpenEXR picture, " \
                  "which the render server reads; the material is drawn in its colour"
    end
    # The host gives a texture no wrap mode: the server repeats every texture.
    if clamp
      warnings << "texture #{file} of material \"#{name}\" has -clamp on, which the render server does not " \
                  "take; the texture repeats beyond its edges"
    end
    material.texture = path
    material.scale = scale.map { |value| value.zero? ? 1.0 : value }
    material.offset = offset
  end

  # A texture's file as the MTL names it, or where a model copied from another machine has it: a
  # path written on Windows or one of another machine's folders is not found as it stands, and its
  # file's name is looked for beside the material library, then in the library's folders below (the
  # nearest first).
  class TextureFinder
    # Folders with more entries than this below the library (a model saved in a home folder) are
    # not walked further.
    MOST_ENTRIES = 50_000

    def initialize(folder)
      @folder = folder
    end

    def find(file)
      path = ObjModel.local_path(file, @folder)
      return path if readable?(path)
      name = File.basename(file.tr("\\", "/"))
      return nil if name.empty? || name == "." || name == ".."
      beside = File.join(File.expand_path(@folder), name)
      return beside if readable?(beside)
      # Windows tools write names in any case: a name that matches only so is taken last.
      tree[name] || folded_tree[name.downcase]
    end

    private

    def readable?(path) = File.file?(path) && File.readable?(path)

    # A folder that cannot be listed holds nothing to find.
    def readable_children(dir)
      Dir.children(dir).sort
    rescue SystemCallError
      []
    end

    # Each file's name below the library's folder, with the path of its nearest readable file.
    def tree
      walk_tree unless @tree
      @tree
    end

    # The same in lower case: the nearest readable file of each name whatever its case.
    def folded_tree
      walk_tree unless @folded_tree
      @folded_tree
    end

    def walk_tree
      @folded_tree = {}
      @tree = begin
        found = {}
        level = [File.expand_path(@folder)]
        entries = 0
        until level.empty? || entries > MOST_ENTRIES
          below = []
          level.each do |dir|
            children = readable_children(dir)
            entries += children.size
            children.each do |child|
              path = File.join(dir, child)
              if File.symlink?(path) ? false : File.directory?(path)
                below << path
              elsif !found.key?(child) && readable?(path)
                found[child] = path
                @folded_tree[child.downcase] ||= path
              end
            end
          end
          level = below
        end
        found
      end
    end
  end

  # The first bytes of the kinds of picture the render server reads.
  PICTURE_MARKS = ["\x89PNG\r\n\x1A\n", "\xFF\xD8\xFF", "v/1\x01", "II*\x00", "II+\x00", "MM\x00*", "MM\x00+", "BM"]
                  .map { |mark| mark.b.freeze }.freeze

  def picture?(path)
    head = File.binread(path, 8) || "".b
    PICTURE_MARKS.any? { |mark| head.start_with?(mark) }
  rescue SystemCallError
    false
  end

  # Collects polygons per mesh, each with its group, material and smoothing group. A polygon is its
  # run of corners in `corners` (vertex, texture coordinate and normal index, nil for none) and its
  # state: the group, material and smoothing group it was given (polygons given the same share one;
  # smoothing groups are numbered as they come).
  class Builder
    attr_writer :group, :material, :smoothing
    attr_reader :corners

    State = Struct.new(:group, :material, :smoothing_id)

    def initialize
      @meshes = []
      @group = "default"
      @material = nil
      @smoothing = nil
      @corners = []
      @ends = []
      @states = []
      @state_by_key = {}
      @smoothing_ids = {}
      start_mesh("model")
    end

    # A mesh is its name and its polygons from one number to another.
    def start_mesh(name)
      @current = [name, @ends.size, @ends.size]
      @meshes << @current
    end

    def end_polygon
      key = [@group, @material, @smoothing]
      @states << (@state_by_key[key] ||= begin
        smoothing_id = @smoothing && (@smoothing_ids[@smoothing] ||= @smoothing_ids.size)
        State.new(@group, @material, smoothing_id)
      end)
      @ends << @corners.size / 3
      @current[2] = @ends.size
    end

    def meshes(positions, texcoords, normals, shifts = {})
      # A point with a normal from the file is known by its three indices, folded into one number.
      @texcoord_span = texcoords.size / 3 + 1
      @normal_span = normals.size / 3
      @meshes.filter_map do |name, first, last|
        next if first == last
        computed = ComputedNormals.new(self, first, last, positions)
        faces = {}
        (first...last).each do |index|
          state = @states[index]
          key = [state.group, state.material]
          face = faces[key] ||= [Face.new(state.group, state.material, [], [], [], []), {}, {}]
          add_to_face(*face, index, state, positions, texcoords, normals, computed, shifts[state.material])
        end
        Mesh.new(name, faces.values.map(&:first))
      end
    end

    # The corners of polygon `index`: from and to (not included), in corners.
    def corner_range(index)
      (index.zero? ? 0 : @ends[index - 1])...@ends[index]
    end

    def smoothing_id(index) = @states[index].smoothing_id

    # The polygon's corner positions, as [x, y, z] each.
    def polygon_points(range, positions)
      range.map do |corner|
        at = @corners[3 * corner] * 3
        [positions[at], positions[at + 1], positions[at + 2]]
      end
    end

    private

    def add_to_face(face, points, computed_points, index, state, positions, texcoords, normals, computed, shift)
      range = corner_range(index)
      ids = range.map do |corner|
        vertex = @corners[3 * corner]
        texcoord = @corners[3 * corner + 1]
        normal = @corners[3 * corner + 2]
        # A corner without a normal takes its polygon's or its smoothing group's; corners share a
        # point only where that normal is the same.
        if normal
          key = ((vertex * @texcoord_span) + (texcoord ? texcoord + 1 : 0)) * @normal_span + normal
          points[key] ||= add_point(face, vertex, texcoord, normalise(normals, normal), positions, texcoords, shift)
        else
          shading = computed.normal(index, state.smoothing_id, vertex)
          computed_points[[vertex, texcoord, shading]] ||=
            add_point(face, vertex, texcoord, shading, positions, texcoords, shift)
        end
      end
      triangles = range.size == 3 ? TRIANGLE : Triangulate.polygon(polygon_points(range, positions))
      triangles.each do |a, b, c|
        face.index_values.push(ids[a], ids[b], ids[c])
      end
    end

    TRIANGLE = [[0, 1, 2].freeze].freeze

    def normalise(normals, normal)
      at = normal * 3
      Triangulate.normalise([normals[at], normals[at + 1], normals[at + 2]])
    end

    # Turned from y-up to z-up: (x, y, z) becomes (x, -z, y).
    def add_point(face, vertex, texcoord, shading, positions, texcoords, shift)
      at = vertex * 3
      face.position_values.push(positions[at], -positions[at + 2], positions[at + 1])
      face.normal_values.push(shading[0], -shading[2], shading[1])
      if texcoord
        at = texcoord * 3
        u = texcoords[at]
        v = texcoords[at + 1]
        q = texcoords[at + 2]
      else
        u = v = q = 0.0
      end
      shift ? face.uvq_values.push(u + shift[0], v + shift[1], q) : face.uvq_values.push(u, v, q)
      face.position_values.size / 3 - 1
    end
  end

  # Normals for corners the file gives none: a polygon outside every smoothing group has its own
  # (flat) normal; inside a group, a vertex's normal is the area-weighted sum of the normals of the
  # group's polygons that meet there, and never of polygons outside the group. Worked out when the
  # first such corner asks: a mesh whose corners all have normals never needs them.
  class ComputedNormals
    def initialize(builder, first, last, positions)
      @builder = builder
      @first = first
      @last = last
      @positions = positions
    end

    def normal(index, smoothing_id, vertex)
      compute unless @flat
      Triangulate.normalise(smoothing_id ? @smooth[smoothing_id * @vertex_count + vertex] : @flat[index - @first])
    end

    private

    # A vertex's sum in a smoothing group is known by one number: the group's, then the vertex's.
    def compute
      corners = @builder.corners
      @vertex_count = @positions.size / 3
      @flat = (@first...@last).map { |index| newell(@builder.corner_range(index), corners) }
      @smooth = Hash.new { |hash, key| hash[key] = [0.0, 0.0, 0.0] }
      (@first...@last).each do |index|
        smoothing_id = @builder.smoothing_id(index)
        next unless smoothing_id
        flat = @flat[index - @first]
        @builder.corner_range(index).map { |corner| corners[3 * corner] }.uniq.each do |vertex|
          key = smoothing_id * @vertex_count + vertex
          @smooth[key] = @smooth[key].zip(flat).map(&:sum)
        end
      end
    end

    # Triangulate.newell over the polygon's corners, read from the flat lists as they stand.
    def newell(range, corners)
      positions = @positions
      x = y = z = 0.0
      last = range.end - 1
      range.each do |corner|
        a = corners[3 * corner] * 3
        b = corners[3 * (corner == last ? range.begin : corner + 1)] * 3
        x += (positions[a + 1] - positions[b + 1]) * (positions[a + 2] + positions[b + 2])
        y += (positions[a + 2] - positions[b + 2]) * (positions[a] + positions[b])
        z += (positions[a] - positions[b]) * (positions[a + 1] + positions[b + 1])
      end
      [x, y, z]
    end
  end
end
