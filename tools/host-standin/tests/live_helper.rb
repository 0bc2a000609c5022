# What the stand-in's tests against the real render server share: the server's ports, taken one
# test at a time (CTest's lock) and waited for; runs of the stand-in as a user runs it; and the
# pictures' comparisons.
require "minitest/autorun"
require "open3"
require "tmpdir"
require_relative "png_check"

load File.expand_path("../host-standin", __dir__)

module LiveHelper
  PROGRAM = File.expand_path("../host-standin", __dir__)
  MODELS = "/usr/share/assimp/models"
  # Long enough for a server of an earlier test to let go of its ports.
  PORT_WAIT = 30
  # What a user waits for a run that ends at once. With the sanitizer runtime preloaded (the
  # sanitizer build) the interpreter alone takes seconds to start, so only the outcome counts there.
  PROMPT_END = ENV["LD_PRELOAD"].to_s.include?("libasan") ? 120 : 5

  # Every test starts with the server's ports free, or ends with the one line that says why not.
  def wait_for_ports
    flunk "host-standin: #{Ports::HELD_MESSAGE}" unless Ports.wait_until_free(PORT_WAIT)
  end

  # Sessions run in this process, and the programs it starts, hand their textures over into a
  # texture folder of the test's own (the server's folder under XDG_RUNTIME_DIR).
  def use_own_runtime_folder
    @saved_runtime = ENV.fetch("XDG_RUNTIME_DIR", nil)
    @runtime = Dir.mktmpdir("standin-runtime")
    ENV["XDG_RUNTIME_DIR"] = @runtime
  end

  def drop_own_runtime_folder
    return unless @runtime
    ENV["XDG_RUNTIME_DIR"] = @saved_runtime
    FileUtils.rm_rf(@runtime)
  end

  def models_installed
    skip "assimp-testmodels is not installed" unless Dir.exist?(MODELS)
  end

  # The stand-in's arguments for a run with the real server, headless, with a settings folder of its
  # own; without a `timeout`, the stand-in's own default holds.
  def standin_arguments(model, settings, *options, size: "96x72", passes: 4, timeout: 240)
    ["--model", model, "--extension-dir", ENV.fetch("GX_EXTENSION_DIR"), "--server", ENV.fetch("GX_PRISMHOST"),
     "--server-arg=--no_ui", "--server-arg=true", "--settings-dir", settings, "--size", size,
     "--passes", passes.to_s, *(timeout ? ["--timeout", timeout.to_s] : []), *options]
  end

  # The command line of such a run, as a user types it.
  def standin_command(...) = [RbConfig.ruby, PROGRAM, *standin_arguments(...)]

  # The stand-in with the real server, headless, a settings folder of its own and, through
  # XDG_RUNTIME_DIR, a texture folder of its own. [standard output, standard error, status].
  def run_standin(model, settings, runtime, *options, size: "96x72", passes: 4)
    command = standin_command(model, settings, *options, size: size, passes: passes)
    Open3.capture3({ "XDG_RUNTIME_DIR" => runtime }, *command)
  end

  def options_for(model, settings, size, passes)
    HostStandin.parse_options(standin_arguments(model, settings, size: size, passes: passes))
  end

  # Mean colour of the cells of a grid of `n` x `n` over the picture.
  def cells(picture, n)
    sums = Array.new(n * n) { [0.0, 0.0, 0.0, 0] }
    picture.pixels.each_with_index do |pixel, index|
      x = index % picture.width
      y = index / picture.width
      cell = sums[(y * n / picture.height) * n + (x * n / picture.width)]
      3.times { |c| cell[c] += pixel[c] }
      cell[3] += 1
    end
    sums.map { |r, g, b, count| [r / count, g / count, b / count] }
  end

  # Per pixel, the sum over the three channels of the two pictures' difference (0-765).
  def differences(a, b)
    a.pixels.zip(b.pixels).map { |p, q| (p[0] - q[0]).abs + (p[1] - q[1]).abs + (p[2] - q[2]).abs }
  end
end

# Sessions that leave a part out, with the same view.
module Scenes
  # The materials but no mesh or instance: the camera still frames the model.
  class Empty < HostStandin::Session
    private

    def send_meshes(_material_ids); end
  end

  # No shadows on the ground: what differs from the empty scene is the model alone.
  module WithoutGroundShadow
    private

    def rendering_options = [true, false, false]
  end

  class NoGroundShadow < HostStandin::Session
    include WithoutGroundShadow
  end

  class EmptyNoGroundShadow < Empty
    include WithoutGroundShadow
  end

  # Once the passes are done (the server has read and deleted the textures), every material goes
  # again, as an update and as a new material, with its texture path unchanged; then the passes are
  # awaited again from the log's end.
  class MaterialsSentAgain < HostStandin::Session
    private

    def wait_for_passes
      super
      log = @options.server_log
      offset = File.size(log)
      @objects.grep(@module_ref::IMaterial).each do |material|
        raise HostStandin::Failure, "a material was refused" unless @api.update_material(material)
        raise HostStandin::Failure, "a material was refused" unless @api.send_material(material)
      end
      await_passes_after(offset, "the materials came again")
    end

    def await_passes_after(offset, what)
      limit = deadline
      until File.binread(@options.server_log)[offset..].include?("Pass #{@options.passes}:")
        raise HostStandin::Failure, "no passes after #{what}" if now > limit
        sleep 0.05
      end
    end
  end

  # Once the passes are done (the server has read and deleted the textures), the host resyncs the
  # whole scene as it does when it or the server asks for it: the sync begins (the server empties
  # its world), and every material, mesh and instance goes again with the objects sent before, the
  # textures by their unchanged paths; then the passes are awaited again from the log's end.
  class FullResync < MaterialsSentAgain
    private

    def wait_for_passes
      HostStandin::Session.instance_method(:wait_for_passes).bind_call(self)
      offset = File.size(@options.server_log)
      resync
      await_passes_after(offset, "the full resync")
    end

    def resync
      raise HostStandin::Failure, "the sync was refused" unless @api.reset
      @objects.grep(@module_ref::IMaterial).each do |material|
        raise HostStandin::Failure, "a material was refused" unless @api.send_material(material)
      end
      @objects.grep(@module_ref::IPrimitive).each do |primitive|
        raise HostStandin::Failure, "a mesh was refused" unless @api.send_primitive(primitive)
      end
      @objects.grep(@module_ref::IPrimitiveInstance).each do |instance|
        raise HostStandin::Failure, "an instance was refused" unless @api.send_primitive_instance(instance)
      end
      @api.update_rendering_options(*rendering_options)
      @api.update_view(HostStandin.view_text(lifted_bounds))
      @api.update_sun_direction(*HostStandin::SUN_DIRECTION)
      raise HostStandin::Failure, "the sync's end was refused" unless @api.start_renderer
    end
  end

  # Once the passes are done, the host closes the session (the server ends), starts a new server,
  # connects to it and sends the whole scene again with the objects sent before.
  class Reconnect < FullResync
    private

    def wait_for_passes
      HostStandin::Session.instance_method(:wait_for_passes).bind_call(self)
      @api.close
      raise HostStandin::Failure, "the first server did not end" unless server_ended_by?(now + 30)
      @server_pid = nil
      start_server
      connect
      settings = @objects.grep(@module_ref::IRenderSettings).first
      raise HostStandin::Failure, "the session was refused" unless @api.send_init_glintview(settings)
      @api.update_view_size(@options.width, @options.height)
      resync
      await_passes_after(0, "the reconnect")
    end
  end
end
