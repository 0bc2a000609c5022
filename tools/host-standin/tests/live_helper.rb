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
  # A run that ends at once waits for nothing. Each wait of the stand-in for a server is bounded by
  # its time-out (300 s unless given), so a run that waited for one ends after that; a run that
  # waits for nothing ends far sooner, however loaded the machine (or slow the sanitizer build's
  # interpreter to start). Runs checked against this bound keep the default time-out.
  PROMPT_END = 150

  # A test against the real server: the models there, the ports free, a runtime folder of its own.
  def setup
    models_installed
    wait_for_ports
    use_own_runtime_folder
  end

  def teardown
    drop_own_runtime_folder
  end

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
  # again, as an update and as a new material, with its texture path unchanged. They may reach the
  # render thread in several batches, each restarting the frame, and nothing tells the host when the
  # last one is applied; but a picture asked for after them is taken from the first full pass that
  # shows them all. From that pass on every pass shows the whole scene, so the picture the session
  # then takes waits until the log's last pass line is the last pass.
  class MaterialsSentAgain < HostStandin::Session
    PASS_LINE = /\b(?:Fractional pass|Pass) \d+:/

    private

    def wait_for_passes
      super
      @objects.grep(@module_ref::IMaterial).each do |material|
        raise HostStandin::Failure, "a material was refused" unless @api.update_material(material)
        raise HostStandin::Failure, "a material was refused" unless @api.send_material(material)
      end
      await_passes_after("the materials came again")
    end

    # A picture asked for now is taken from the first full pass that shows every change sent
    # before it; from that pass on every pass shows them all, so the wait ends once the log's last
    # pass line is the last pass.
    def await_passes_after(what)
      take_picture
      last = "Pass #{@options.passes}:"
      limit = deadline
      until File.binread(@options.server_log).scan(PASS_LINE).last == last
        raise HostStandin::Failure, "no passes after #{what}" if now > limit
        sleep 0.05
      end
    end
  end

  # Once the passes are done (the server has read and deleted the textures), the host resyncs the
  # whole scene as it does when it or the server asks for it: the sync begins (the server empties
  # its world), and every material, mesh and instance goes again with the objects sent before, the
  # textures by their unchanged paths; then the passes that show it are awaited.
  class FullResync < MaterialsSentAgain
    private

    def wait_for_passes
      HostStandin::Session.instance_method(:wait_for_passes).bind_call(self)
      resync
      await_passes_after("the full resync")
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
      await_passes_after("the reconnect")
    end
  end
end
