<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es">
<context>
    <name>GlintviewWindow</name>
    <message>
        <source>Calculating...</source>
        <translation>Calculando...</translation>
    </message>
    <message>
        <source>Sync Lost</source>
        <translation>Sincronización perdida</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>Aceptar</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>Sí</translation>
    </message>
    <message>
        <source>No</source>
        <translation>No</translation>
    </message>
    <message>
        <source>Cancel Save</source>
        <translation>Cancelar guardado</translation>
    </message>
    <message>
        <source>Current Save Location is Invalid</source>
        <translation>La ubicación de guardado actual no es válida</translation>
    </message>
    <message>
        <source>The currently selected location for saved pictures cannot be used. Do you wish to save to your Pictures folder instead?</source>
        <translation>No se puede usar la ubicación seleccionada para las imágenes guardadas. ¿Desea guardar en su carpeta Imágenes?</translation>
    </message>
    <message>
        <source>Invalid Picture Location</source>
        <translation>Ubicación de imagen no válida</translation>
    </message>
    <message>
        <source>The location of the last saved picture is not valid.  Opening your Pictures folder instead.</source>
        <translation>La ubicación de la última imagen guardada no es válida.  Se abrirá su carpeta Imágenes.</translation>
    </message>
    <message>
        <source>Do you want to unlock the scene?</source>
        <translation>¿Desea desbloquear la escena?</translation>
    </message>
    <message>
        <source>Unlocking the scene will cause the picture to restart processing. Is this really what you intended?</source>
        <translation>Al desbloquear la escena, la imagen volverá a procesarse desde el principio. ¿Es realmente lo que desea?</translation>
    </message>
    <message>
        <source>Do you want to quit?</source>
        <translation>¿Desea salir?</translation>
    </message>
    <message>
        <source>You have the scene-lock enabled. You will lose the picture currently being processed if you quit. Is this really what you want?</source>
        <translation>El bloqueo de escena está activado. Si sale, perderá la imagen que se está procesando. ¿Es realmente lo que desea?</translation>
    </message>
    <message>
        <source>A new version of %1 is available</source>
        <translation>Hay una nueva versión de %1 disponible</translation>
    </message>
    <message>
        <source>Version %1 is available. You have version %2</source>
        <translation>La versión %1 está disponible. Usted tiene la versión %2</translation>
    </message>
    <message>
        <source>Download</source>
        <comment>New version notification &quot;download&quot; button</comment>
        <translation>Descargar</translation>
    </message>
    <message>
        <source>Remind me later</source>
        <comment>New version notification &quot;remind me&quot; button</comment>
        <translation>Recordármelo más tarde</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>Desconocido</translation>
    </message>
</context>
<context>
    <name>HLGlintviewAppUIQtProxy</name>
    <message>
        <source>Could not save image</source>
        <translation>No se pudo guardar la imagen</translation>
    </message>
    <message>
        <source>OK/No error</source>
        <translation>Correcto/Sin error</translation>
    </message>
    <message>
        <source>Bad filename</source>
        <translation>Nombre de archivo incorrecto</translation>
    </message>
    <message>
        <source>Unsupported</source>
        <translation>No compatible</translation>
    </message>
    <message>
        <source>Invalid Params</source>
        <translation>Parámetros no válidos</translation>
    </message>
    <message>
        <source>Failed read</source>
        <translation>Error de lectura</translation>
    </message>
    <message>
        <source>Failed write</source>
        <translation>Error de escritura</translation>
    </message>
    <message>
        <source>Bad data</source>
        <translation>Datos incorrectos</translation>
    </message>
    <message>
        <source>Failed resize</source>
        <translation>Error al cambiar el tamaño</translation>
    </message>
    <message>
        <source>Out of memory</source>
        <translation>Memoria insuficiente</translation>
    </message>
    <message>
        <source>Failed convert</source>
        <translation>Error de conversión</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>Desconocido</translation>
    </message>
</context>
</TS>
