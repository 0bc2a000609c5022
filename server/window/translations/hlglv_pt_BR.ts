<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="pt_BR">
<context>
    <name>GlintviewWindow</name>
    <message>
        <source>Calculating...</source>
        <translation>Calculando...</translation>
    </message>
    <message>
        <source>Sync Lost</source>
        <translation>Sincronização perdida</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>Sim</translation>
    </message>
    <message>
        <source>No</source>
        <translation>Não</translation>
    </message>
    <message>
        <source>Cancel Save</source>
        <translation>Cancelar salvamento</translation>
    </message>
    <message>
        <source>Current Save Location is Invalid</source>
        <translation>O local de salvamento atual é inválido</translation>
    </message>
    <message>
        <source>The currently selected location for saved pictures cannot be used. Do you wish to save to your Pictures folder instead?</source>
        <translation>O local selecionado para as imagens salvas não pode ser usado. Deseja salvar na sua pasta Imagens?</translation>
    </message>
    <message>
        <source>Invalid Picture Location</source>
        <translation>Local da imagem inválido</translation>
    </message>
    <message>
        <source>The location of the last saved picture is not valid.  Opening your Pictures folder instead.</source>
        <translation>O local da última imagem salva não é válido.  Abrindo sua pasta Imagens.</translation>
    </message>
    <message>
        <source>Do you want to unlock the scene?</source>
        <translation>Deseja desbloquear a cena?</translation>
    </message>
    <message>
        <source>Unlocking the scene will cause the picture to restart processing. Is this really what you intended?</source>
        <translation>Desbloquear a cena fará a imagem recomeçar o processamento. É realmente isso que você pretende?</translation>
    </message>
    <message>
        <source>Do you want to quit?</source>
        <translation>Deseja sair?</translation>
    </message>
    <message>
        <source>You have the scene-lock enabled. You will lose the picture currently being processed if you quit. Is this really what you want?</source>
        <translation>O bloqueio de cena está ativado. Se sair, você perderá a imagem que está sendo processada. É realmente isso que você quer?</translation>
    </message>
    <message>
        <source>A new version of %1 is available</source>
        <translation>Uma nova versão de %1 está disponível</translation>
    </message>
    <message>
        <source>Version %1 is available. You have version %2</source>
        <translation>A versão %1 está disponível. Você tem a versão %2</translation>
    </message>
    <message>
        <source>Download</source>
        <comment>New version notification &quot;download&quot; button</comment>
        <translation>Baixar</translation>
    </message>
    <message>
        <source>Remind me later</source>
        <comment>New version notification &quot;remind me&quot; button</comment>
        <translation>Lembrar mais tarde</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>Desconhecido</translation>
    </message>
</context>
<context>
    <name>HLGlintviewAppUIQtProxy</name>
    <message>
        <source>Could not save image</source>
        <translation>Não foi possível salvar a imagem</translation>
    </message>
    <message>
        <source>OK/No error</source>
        <translation>OK/Sem erro</translation>
    </message>
    <message>
        <source>Bad filename</source>
        <translation>Nome de arquivo inválido</translation>
    </message>
    <message>
        <source>Unsupported</source>
        <translation>Não suportado</translation>
    </message>
    <message>
        <source>Invalid Params</source>
        <translation>Parâmetros inválidos</translation>
    </message>
    <message>
        <source>Failed read</source>
        <translation>Falha na leitura</translation>
    </message>
    <message>
        <source>Failed write</source>
        <translation>Falha na gravação</translation>
    </message>
    <message>
        <source>Bad data</source>
        <translation>Dados inválidos</translation>
    </message>
    <message>
        <source>Failed resize</source>
        <translation>Falha ao redimensionar</translation>
    </message>
    <message>
        <source>Out of memory</source>
        <translation>Memória insuficiente</translation>
    </message>
    <message>
        <source>Failed convert</source>
        <translation>Falha na conversão</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>Desconhecido</translation>
    </message>
</context>
</TS>
