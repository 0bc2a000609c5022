# Reads an 8-bit RGB or RGBA PNG far enough to judge a rendered picture: its size and its pixels.
require "zlib"

module PngCheck
  Picture = Struct.new(:width, :height, :pixels) do
    def uniform?
      pixels.uniq.size <= 1
    end

    def blank?
      pixels.all? { |pixel| pixel.first(3).all?(&:zero?) }
    end
  end

  module_function

  def read(path)
    bytes = File.binread(path)
    raise "not a PNG" unless bytes.start_with?("\x89PNG\r\n\x1a\n".b)
    offset = 8
    header = nil
    data = +"".b
    while offset < bytes.size
      length, type = bytes[offset, 8].unpack("Na4")
      body = bytes[offset + 8, length]
      header = body.unpack("NNCCCCC") if type == "IHDR"
      data << body if type == "IDAT"
      offset += 12 + length
    end
    width, height, depth, color_type = header
    raise "unsupported PNG (depth #{depth}, colour type #{color_type})" unless depth == 8 && [2, 6].include?(color_type)
    channels = color_type == 6 ? 4 : 3
    Picture.new(width, height, unfilter(Zlib::Inflate.inflate(data), width, height, channels))
  end

  def unfilter(raw, width, height, channels)
    stride = width * channels
    previous = Array.new(stride, 0)
    pixels = []
    height.times do |y|
      filter = raw.getbyte(y * (stride + 1))
      row = raw.byteslice(y * (stride + 1) + 1, stride).bytes
      row.each_index do |i|
        left = i >= channels ? row[i - channels] : 0
        up = previous[i]
        corner = i >= channels ? previous[i - channels] : 0
        row[i] = (row[i] + case filter
                           when 0 then 0
                           when 1 then left
                           when 2 then up
                           when 3 then (left + up) / 2
                           when 4 then paeth(left, up, corner)
                           else raise "bad PNG filter #{filter}"
                           end) & 0xFF
      end
      pixels.concat(row.each_slice(channels).to_a)
      previous = row
    end
    pixels
  end

  def paeth(a, b, c)
    p = a + b - c
    pa = (p - a).abs
    pb = (p - b).abs
    pc = (p - c).abs
    return a if pa <= pb && pa <= pc
    pb <= pc ? b : c
  end
end
